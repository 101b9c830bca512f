// upssim: a UPS on a pseudo-terminal, for the end-to-end tests and the demo.
//
// It speaks the UPS's serial protocol on a pseudo-terminal of its own, prints the path of the
// terminal's slave side as its first line of output, and can be driven live by upsctl through a
// Unix socket and by a scenario file of timed steps. See sim/README.md for every option and command.
//
//   ORVIPRO_ROOT=/tmp/demo upssim --com 1 --record /tmp/demo/frames.txt --scenario mains.txt
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "sim/scenario.h"
#include "sim/sim_core.h"
#include "sim/sim_io.h"
#include "sim/sim_server.h"
#include "sim/usb_device.h"
#include "sim/usb_server.h"

namespace {

constexpr const char* kMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

const char kUsage[] =
    "usage: upssim [--com N | --usb N] [--control PATH] [--record FILE] [--scenario FILE]\n"
    "              [--rated 100|200] [--hz 50|60] [--va VA] [--capacity PCT] [--low PCT]\n"
    "              [--drain PCT_PER_MIN] [--charge PCT_PER_MIN] [--load PCT] [--temp C]\n"
    "              [--model TEXT] [--battery-type XXX] [--ea N] [--minute-ms MS] [--test-ms MS]\n";

struct Options {
  UpsConfig ups;
  int com = 0;
  int usb = -1;  // hidraw number of the USB mode
  std::string control, record, scenario;
};

bool int_arg(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool real_arg(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Returns 0, or 2 after printing what is wrong.
int parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) {
      fprintf(stderr, "upssim: %s needs a value\n%s", opt.c_str(), kUsage);
      return 2;
    }
    const char* val = argv[++i];
    long n = 0;
    double d = 0;
    bool ok = true;
    if (opt == "--com") ok = int_arg(val, 1, 255, &n), o->com = int(n);
    else if (opt == "--usb") ok = int_arg(val, 0, 999, &n), o->usb = int(n);
    else if (opt == "--control") o->control = val;
    else if (opt == "--record") o->record = val;
    else if (opt == "--scenario") o->scenario = val;
    else if (opt == "--rated") ok = int_arg(val, 100, 200, &n) && (n == 100 || n == 200), o->ups.rated_volts = int(n);
    else if (opt == "--hz") ok = int_arg(val, 50, 60, &n) && (n == 50 || n == 60), o->ups.rated_hz = int(n);
    else if (opt == "--va") ok = int_arg(val, 100, 99999, &n), o->ups.rated_va = int(n);
    else if (opt == "--capacity") ok = real_arg(val, 0, 100, &d), o->ups.capacity = d;
    else if (opt == "--low") ok = real_arg(val, 0, 100, &d), o->ups.low_percent = d;
    else if (opt == "--drain") ok = real_arg(val, 0, 1e6, &d), o->ups.drain_per_min = d;
    else if (opt == "--charge") ok = real_arg(val, 0, 1e6, &d), o->ups.charge_per_min = d;
    else if (opt == "--load") ok = int_arg(val, 0, 200, &n), o->ups.load_percent = int(n);
    else if (opt == "--temp") ok = int_arg(val, 0, 999, &n), o->ups.battery_temp_c = int(n);
    else if (opt == "--model") o->ups.model_name = val;
    else if (opt == "--battery-type") ok = strlen(val) <= 3, o->ups.battery_type = val;
    else if (opt == "--ea") ok = int_arg(val, 0, 99, &n), o->ups.extra_attribute = int(n);
    else if (opt == "--minute-ms") ok = int_arg(val, 12, 3600000, &n), o->ups.minute_ms = uint32_t(n);
    else if (opt == "--test-ms") ok = int_arg(val, 0, 3600000, &n), o->ups.test_ms = uint32_t(n);
    else {
      fprintf(stderr, "upssim: unknown option %s\n%s", opt.c_str(), kUsage);
      return 2;
    }
    if (!ok) {
      fprintf(stderr, "upssim: bad value for %s: %s\n", opt.c_str(), val);
      return 2;
    }
  }
  return 0;
}

// Writes "<slave>"="COM<n>" into the port map of the root's registry.
int map_port(const std::string& slave, int com) {
  RegKey k = nullptr;
  int rc = reg_create_key(reg_root(), kMapKey, &k);
  if (rc != 0) return rc;
  rc = reg_set_string(k, slave.c_str(), ("COM" + std::to_string(com)).c_str());
  reg_close_key(k);
  return rc;
}

void unmap_port(const std::string& slave) {
  RegKey k = nullptr;
  if (reg_create_key(reg_root(), kMapKey, &k) != 0) return;
  reg_delete_value(k, slave.c_str());
  reg_close_key(k);
}

// USB mode: the UPS behind its USB interface, as <root>/dev/hidrawN.
int serve_usb(const Options& o, UpsSim* sim, const std::vector<ScenarioStep>& steps, uint64_t start) {
  UsbStandIn where;
  where.root = path_root();
  where.name = "hidraw" + std::to_string(o.usb);
  int listen_fd = -1;
  if (!o.control.empty()) {
    size_t slash = o.control.rfind('/');
    if (slash != std::string::npos && slash > 0) path_make_dirs(o.control.substr(0, slash));
    if (int rc = simio_listen(o.control, &listen_fd); rc != 0) {
      fprintf(stderr, "upssim: cannot listen on %s: %s\n", o.control.c_str(), strerror(rc));
      return 1;
    }
  }
  std::string node = where.root + "/dev/" + where.name;
  std::atomic<bool> stop{false};
  simio_catch_stop_signals(&stop);
  UsbDevice dev;
  int rc = sim_serve_usb(sim, &dev, where, listen_fd, steps, start, &stop, [&] {
    // The node path first, alone on its line, once it can be opened.
    printf("%s\n", node.c_str());
    fflush(stdout);
    fprintf(stderr, "upssim: serving USB device %s%s%s\n", node.c_str(),
            o.control.empty() ? "" : ", control ", o.control.c_str());
  });
  if (listen_fd >= 0) {
    simio_close(listen_fd);
    simio_unlink(o.control);
  }
  if (rc != 0) fprintf(stderr, "upssim: USB device error: %s\n", strerror(rc));
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = parse(argc, argv, &o); rc != 0) return rc;
  if (o.com != 0 && !path_has_root()) {
    // The port map lives in the machine's registry; only a test or demo root may be changed.
    fprintf(stderr, "upssim: --com needs ORVIPRO_ROOT (a test or demonstration folder)\n");
    return 2;
  }
  if (o.usb >= 0 && (!path_has_root() || o.com != 0)) {
    // The device appears under the root's /sys and /dev; never in the machine's own.
    fprintf(stderr, "upssim: --usb needs ORVIPRO_ROOT and excludes --com\n");
    return 2;
  }
  if (o.control.empty() && path_has_root()) o.control = path_root() + "/run/upssim.sock";

  std::vector<ScenarioStep> steps;
  if (!o.scenario.empty()) {
    int bad_line = 0;
    std::string why;
    int rc = scenario_load(o.scenario, &steps, &bad_line);
    if (rc == 0 && o.usb >= 0) {
      // The USB words are checked on a scratch interface, the others on a scratch simulator.
      UsbDevice scratch;
      std::vector<ScenarioStep> ups_steps;
      for (const ScenarioStep& st : steps) {
        if (!UsbDevice::is_usb_command(st.words)) {
          ups_steps.push_back(st);
        } else if (scratch.command(st.words, &why) != 0) {
          rc = EINVAL;
          bad_line = st.line;
          break;
        }
      }
      if (rc == 0) rc = sim_check_scenario(o.ups, ups_steps, &bad_line, &why);
    } else if (rc == 0) {
      rc = sim_check_scenario(o.ups, steps, &bad_line, &why);
    }
    if (rc != 0) {
      if (bad_line != 0) {
        fprintf(stderr, "upssim: %s line %d: %s\n", o.scenario.c_str(), bad_line,
                why.empty() ? "expected <seconds> <command words>" : why.c_str());
      } else {
        fprintf(stderr, "upssim: cannot read %s: %s\n", o.scenario.c_str(), strerror(rc));
      }
      return 2;
    }
  }

  uint64_t start = clock_tick_count64();
  UpsSim sim(o.ups, start);
  if (!o.record.empty()) {
    if (int rc = sim.open_record(o.record); rc != 0) {
      fprintf(stderr, "upssim: cannot open %s: %s\n", o.record.c_str(), strerror(rc));
      return 1;
    }
  }
  if (o.usb >= 0) return serve_usb(o, &sim, steps, start);
  SimPty pty;
  if (int rc = simio_pty_open(&pty); rc != 0) {
    fprintf(stderr, "upssim: cannot create a pseudo-terminal: %s\n", strerror(rc));
    return 1;
  }
  int listen_fd = -1;
  if (!o.control.empty()) {
    size_t slash = o.control.rfind('/');
    if (slash != std::string::npos && slash > 0) path_make_dirs(o.control.substr(0, slash));
    if (int rc = simio_listen(o.control, &listen_fd); rc != 0) {
      fprintf(stderr, "upssim: cannot listen on %s: %s\n", o.control.c_str(), strerror(rc));
      simio_pty_close(&pty);
      return 1;
    }
  }
  if (o.com != 0) {
    if (int rc = map_port(pty.slave, o.com); rc != 0) {
      fprintf(stderr, "upssim: cannot write the port map: %s\n", strerror(rc));
      simio_pty_close(&pty);
      if (listen_fd >= 0) simio_unlink(o.control);
      return 1;
    }
  }

  // The slave path first, alone on its line, for scripts and tests that start us.
  printf("%s\n", pty.slave.c_str());
  fflush(stdout);
  fprintf(stderr, "upssim: serving %s%s%s%s\n", pty.slave.c_str(),
          o.com != 0 ? (" as COM" + std::to_string(o.com)).c_str() : "",
          o.control.empty() ? "" : ", control ", o.control.c_str());

  std::atomic<bool> stop{false};
  simio_catch_stop_signals(&stop);
  int rc = sim_serve(&sim, pty, listen_fd, steps, start, &stop);

  if (listen_fd >= 0) {
    simio_close(listen_fd);
    simio_unlink(o.control);
  }
  if (o.com != 0) unmap_port(pty.slave);
  simio_pty_close(&pty);
  if (rc != 0) fprintf(stderr, "upssim: line error: %s\n", strerror(rc));
  return rc == 0 ? 0 : 1;
}
