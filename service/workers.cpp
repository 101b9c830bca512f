// The worker threads are defined beside their subsystems (the web server's supervision in
// web_supervision.cpp); this file keeps the header's own translation unit.
#include "service/workers.h"
