// The page classes are declared in Page.h; this unit gives FullScreenPage its
// meta-object.
#include "shell/gui/Page.h"
