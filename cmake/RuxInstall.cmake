# Install layout (cmake --install build [--prefix P]):
#   <prefix>/lib/vst/theVorla.so                 the library for VST 2 hosts
#   <prefix>/lib/vst3/theVorla.vst3              the VST 3 bundle
#   <prefix>/share/RuxWorks/theVorla/Presets     the factory presets
# With RUX_INSTALL_USER=ON the plug-ins go to the folders hosts scan for the
# user instead, ~/.vst and ~/.vst3, and the presets still to the prefix's
# share folder (configure with -DCMAKE_INSTALL_PREFIX=$HOME/.local, so that
# the plug-ins look there). An installed library finds the presets of its own
# prefix at run time as well (platform/StandardFolders), whatever prefix the
# build was configured with.
option(RUX_INSTALL_USER "Install the plug-ins into ~/.vst and ~/.vst3" OFF)
if(RUX_INSTALL_USER)
  set(RUX_VST2_INSTALL_DIR "$ENV{HOME}/.vst")
  set(RUX_VST3_INSTALL_DIR "$ENV{HOME}/.vst3")
else()
  set(RUX_VST2_INSTALL_DIR "lib/vst")
  set(RUX_VST3_INSTALL_DIR "lib/vst3")
endif()

install(TARGETS theVorla LIBRARY DESTINATION ${RUX_VST3_INSTALL_DIR}/theVorla.vst3/Contents/x86_64-linux)
# The VST 2 entry lives in the same library; VST 2 hosts load it from
# build/vst/theVorla.so, installed as a file of its own.
if(TARGET theVorla_vst2)
  install(TARGETS theVorla LIBRARY DESTINATION ${RUX_VST2_INSTALL_DIR})
  add_dependencies(render theVorla_vst2)
endif()
