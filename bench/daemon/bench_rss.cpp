// Resident memory of the daemon's working set after 100 cycles: the
// collector, the file writer and the endpoint's holder, as the main loop
// drives them (one slow cycle every five fast ones).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "collect/collect.h"
#include "httpsrv/server.h"
#include "output/output.h"

namespace {

std::string status(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::string file = argc > 1 ? argv[1] : "/tmp/orvd-bench-status.json";
  int cycles = argc > 2 ? std::atoi(argv[2]) : 100;
  auto c = orvd::collect::New(orvd::config::Config{});
  orvd::output::Writer w(file);
  orvd::httpsrv::Server srv("127.0.0.1:0");
  std::cout << "rss before cycles:" << status("VmRSS") << "\n";
  for (int i = 0; i < cycles; ++i) {
    if (i % 5 == 0) c->Slow();
    auto out = c->Fast();
    if (!out) return 1;
    auto doc = std::make_shared<const std::string>(std::move(*out));
    std::string err;
    w.Write(*doc, &err);
    srv.Set(std::move(doc));
  }
  std::cout << "rss after " << cycles << " cycles:" << status("VmRSS") << "  (peak" << status("VmHWM") << ")\n";
  return 0;
}
