// Worker threads whose work arrives with later parts of the service: they start with the others,
// so that the start-up order and its failure handling are already in place, and wait.
#include "service/workers.h"

void http_thread(const QuitSignal& quit) { quit.wait(); }
