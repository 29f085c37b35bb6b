#pragma once
#include <webkit2/webkit2.h>

#include "framework/window.h"

namespace vorn::kiln {

// Reports the engine's `download` to `hook` of the window that started it: Requested once the
// response is in and a destination is wanted, then exactly one Finished, unless the hook refused.
// A download that receives nothing for the idle limit the hook set is reported failed at once and
// cancelled: the engine itself never reports a download whose network process died.
void follow_download(WebKitDownload* download, Window window, DownloadHook hook);

}
