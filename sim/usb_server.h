// The serving loop of upssim in USB mode: the simulated UPS behind its USB interface, presented to
// the service as a hidraw device under the test root (a sysfs entry with the ids and a device node
// that is a link to a pseudo-terminal carrying whole reports).
//
// The control channel and the scenario take the words of the serial mode and the "usb ..." words
// of UsbDevice. "usb unplug" takes the node and the entry away and hangs up the terminal, so the
// service's open descriptor fails as an unplugged device's does; "usb plug" brings a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "sim/sim_core.h"
#include "sim/usb_device.h"

// The device as the service finds it.
struct UsbStandIn {
  std::string root;  // the test or demonstration root
  std::string name;  // "hidraw0"
  uint16_t vendor = 0x2047;
  uint16_t product = 0x093D;
};

// Serves until *stop becomes true or "quit" comes, then takes the device away. `ready` is called
// once the device has appeared. Returns 0 or an errno value. Runs in the calling thread.
int sim_serve_usb(UpsSim* sim, UsbDevice* dev, const UsbStandIn& where, int listen_fd,
                  const std::vector<ScenarioStep>& steps, uint64_t start_ms,
                  const std::atomic<bool>* stop, const std::function<void()>& ready);

// Runs one command line on the simulator or the USB interface. Returns 0 or EINVAL.
int sim_usb_command(UpsSim* sim, UsbDevice* dev, const std::string& line, uint64_t now_ms,
                    std::string* out);
