// Linked into the test, benchmark and fuzz programs, which start the Qt
// toolkit without a display: the toolkit's temporary and runtime folders are
// the program's own (RunFolders.h), made before main and removed at its
// end, so that it makes nothing in / or /tmp and says nothing of
// XDG_RUNTIME_DIR on standard error.

#include <cerrno>

#include "tools/common/RunFolders.h"

namespace {

const rux::tools::ToolRuntime kOwnToolkitFolders(program_invocation_short_name);

} // namespace
