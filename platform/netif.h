// The machine's network interfaces.
//
// Stands in for what Windows network browsing tells a program about the local network: on Linux
// there is no browse list, so the layer answers with the interfaces that can carry traffic. An
// interface counts when it is up, is not a loopback and holds an IPv4 or IPv6 address. Interfaces
// belong to the kernel, not to a folder, so ORVIPRO_ROOT does not move them.
// Callable from any thread.
#pragma once

#include <string>
#include <vector>

// Lists the names of the interfaces that count ("eth0", "wlp2s0"), each once, in the kernel's
// order. Returns 0 or an errno value (the interfaces could not be read; `out` is then empty).
int netif_up_names(std::vector<std::string>* out);
