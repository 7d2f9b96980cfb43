#pragma once
// Nothing the pet starts may outlive it. The webview runs helper processes that end
// when they notice the pet has gone, which a killed pet cannot hasten and which now and
// then does not happen. A small process forked at start watches the pet through a pipe
// that only the pet holds open: once the pet has ended, however it ended, the watcher
// gives the pet's processes two seconds to end by themselves, ends those still running,
// then itself.

#include "result.h"

namespace zub {

Status start_child_reaper();

}
