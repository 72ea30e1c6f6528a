// WebView2.h includes <EventToken.h>; MinGW-w64 spells the header in lower case, and its file system here tells
// the cases apart.
#pragma once
#include <eventtoken.h>
