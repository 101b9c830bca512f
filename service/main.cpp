// OrviProSv: the UPS monitoring service. It takes no command-line switches; it is always started by
// the service manager (systemd or the local supervisor).
#include "service/service_main.h"

int main() { return service_process_entry(); }
