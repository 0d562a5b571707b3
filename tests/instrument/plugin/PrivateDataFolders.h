#pragma once
// Every test here runs with its data folders in a temporary folder: the
// user's data folder (XDG_DATA_HOME), the system data folders (XDG_DATA_DIRS)
// and the program folders the factory presets come from. The preset browser
// creates the user's preset folder at start-up; it must never be the real one.
// Child processes (the render tool) inherit the environment.

namespace controllertest {

// Points the environment and the program-folder lookup at the temporary
// folder (made on the first call); again after a test changed the lookup.
void usePrivateDataFolders();

} // namespace controllertest
