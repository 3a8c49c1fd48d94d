// Port discovery and rescans over sysfs fixture trees.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "discover.h"
#include "identify.h"
#include "maintain.h"

namespace {

// ORV_SOURCE_DIR must be set when the tests run, as a std::string cannot be built from a null
// pointer.
std::string fixtures() { return std::string(getenv("ORV_SOURCE_DIR")) + "/sim/fixtures/wwprobe"; }

// Keeps the set's order, so comparing the joined text also checks the order in which entries were
// added.
std::string join(const string_set& s) {
  std::string out;
  for (size_t i = 0; i < s.count; i++) out += (i ? " " : "") + std::string(s.items[i]);
  return out;
}

// A scratch sysfs tree in a temporary directory.
class Tree {
 public:
  Tree() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/wwprobe-sysfs-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~Tree() { system(("rm -rf '" + root_ + "'").c_str()); }
  const char* root() const { return root_.c_str(); }
  // rel needs a directory part: without a slash the whole name would be made a directory, and the
  // file could not be opened.
  void file(const std::string& rel, const std::string& content = "") {
    mkdirs(rel.substr(0, rel.rfind('/')));
    std::ofstream(root_ + "/" + rel) << content;
  }
  // The target is stored as given and need not exist, which lets a test set up a dangling link. A
  // failed assertion here returns from link only; the test body goes on.
  void link(const std::string& rel, const std::string& target) {
    mkdirs(rel.substr(0, rel.rfind('/')));
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + rel).c_str()), 0);
  }
  // No test creates the link's target, so the driver name is found only in the last part of the
  // link text.
  void iface(const std::string& dir, const std::string& driver) {
    link(dir + "/driver", "../../../../bus/usb/drivers/" + driver);
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void mkdirs(const std::string& rel) { system(("mkdir -p '" + root_ + "/" + rel + "'").c_str()); }
  std::string root_;
};

// Gives each test a fresh candidate and a freshly parsed rule file, both released afterwards.
class Discover : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialised before the assertion below, because TearDown runs even when SetUp fails and
    // would otherwise free an uninitialised candidate.
    candidate_init(&c);
    rules = json_object_from_file((fixtures() + "/modem_port_rule.json").c_str());
    ASSERT_NE(rules, nullptr);
  }
  void TearDown() override {
    candidate_free(&c);
    json_object_put(rules);
  }
  modem_candidate c;
  json_object* rules = nullptr;
};

TEST(Drivers, Families) {
  for (const char* d : {"option", "cdc_acm", "qcserial", "usbserial_generic", "usbserial"})
    EXPECT_TRUE(is_serial_driver(d)) << d;
  // "option1" must fail although it begins with an accepted name: a matching prefix is not enough.
  for (const char* d : {"option1", "usb-storage", ""}) EXPECT_FALSE(is_serial_driver(d)) << d;
  for (const char* d : {"qmi_wwan", "qmi_wwan_q", "cdc_mbim", "cdc_ncm", "cdc_ncm_x", "huawei_cdc_ncm",
                        "cdc_ether", "rndis_host"})
    EXPECT_TRUE(is_net_driver(d)) << d;
  // An added suffix is refused here for cdc_mbim, while cdc_ncm_x is accepted above.
  for (const char* d : {"cdc_mbim_x", "cdc_ether2", "mhi_netdev"}) EXPECT_FALSE(is_net_driver(d)) << d;
  EXPECT_STREQ(interface_name("1-1:1.2"), "1.2");
  // The name is the part after the colon, so the dot in the device name 1-1.4 does not matter and
  // a two-digit interface number stays whole.
  EXPECT_STREQ(interface_name("1-1.4:1.10"), "1.10");
}

TEST_F(Discover, UsbModemWithRule) {
  std::string sys = fixtures() + "/sys";
  // The fixture's new_id file must not be written: use a copy of the tree.
  Tree t;
  // The "/." copies the contents of the fixture tree into the existing root, and -a keeps symbolic
  // links as links.
  system(("cp -a '" + sys + "/.' '" + t.root() + "'").c_str());
  collect_usb_device(t.root(), "1-1", rules, &c);
  EXPECT_EQ(join(c.ports), "/dev/ttyUSB0 /dev/ttyUSB2 /dev/ttyUSB3");  // 1.1 not included
  EXPECT_EQ(join(c.net_devices), "wwan0");
  EXPECT_EQ(join(c.preferred_ports), "");
  EXPECT_STREQ(c.vendor_id, "3a1f");
  EXPECT_STREQ(c.product_id, "0801");
  // The tty of voice interface 1.5 is reported here and is absent from the port list above.
  EXPECT_STREQ(c.voice_pcm_port, "/dev/ttyUSB4");
  EXPECT_STREQ(c.voice_pcm_interface, "1.5");
  EXPECT_TRUE(c.option_driver);
  EXPECT_EQ(std::string(c.sysfs_path), std::string(t.root()) + "/bus/usb/devices/1-1/");
  EXPECT_EQ(t.read("bus/usb-serial/drivers/option1/new_id"), "3a1f 0801\n");
}

TEST_F(Discover, UsbWithoutRuleTakesEverySerialAndNetInterface) {
  Tree t;
  t.file("bus/usb/devices/2-1/idVendor", "ffff\n");
  // The spaces and newline around the id must be gone from product_id below.
  t.file("bus/usb/devices/2-1/idProduct", " 0001 \n");
  t.iface("bus/usb/devices/2-1/2-1:1.0", "cdc_acm");
  t.file("bus/usb/devices/2-1/2-1:1.0/ttyACM0/dev");
  t.iface("bus/usb/devices/2-1/2-1:1.1", "qmi_wwan_q");
  t.file("bus/usb/devices/2-1/2-1:1.1/net/wwan0/x");
  // A dot entry under net must not be taken for a network device.
  t.file("bus/usb/devices/2-1/2-1:1.1/net/.hidden");
  // Not a known network driver, so wwan9 must stay out of the result.
  t.iface("bus/usb/devices/2-1/2-1:1.2", "cdc_mbim_x");
  t.file("bus/usb/devices/2-1/2-1:1.2/net/wwan9/x");
  t.file("bus/usb/devices/2-1/2-1:1.3/ttyUSB7/dev");  // no driver link: skipped
  t.iface("bus/usb/devices/2-1/2-1.4", "option");      // a child device, not an interface
  t.file("bus/usb/devices/2-1/2-1.4/ttyUSB8/dev");
  collect_usb_device(t.root(), "2-1", rules, &c);
  EXPECT_EQ(join(c.ports), "/dev/ttyACM0");
  EXPECT_EQ(join(c.net_devices), "wwan0");
  EXPECT_STREQ(c.product_id, "0001");
  EXPECT_FALSE(c.option_driver);
}

// With one tty, interface 1.5 supplies the voice port, as in UsbModemWithRule. With two there is
// no single choice: neither becomes the voice port, and neither falls back into the ordinary
// ports. The option driver flag is set all the same.
TEST_F(Discover, VoiceInterfaceWithTwoTtysSetsNothing) {
  Tree t;
  t.file("bus/usb/devices/1-2/idVendor", "3a1f");
  t.file("bus/usb/devices/1-2/idProduct", "0801");
  t.iface("bus/usb/devices/1-2/1-2:1.5", "option");
  t.file("bus/usb/devices/1-2/1-2:1.5/ttyUSB4/dev");
  t.file("bus/usb/devices/1-2/1-2:1.5/ttyUSB5/dev");
  collect_usb_device(t.root(), "1-2", rules, &c);  // no new_id file here: only logged
  EXPECT_STREQ(c.voice_pcm_port, "");
  EXPECT_EQ(c.ports.count, 0u);
  EXPECT_TRUE(c.option_driver);
}

// Both calls share one candidate, so the final count also shows that neither left anything behind.
TEST_F(Discover, MissingDeviceLeavesCandidateEmpty) {
  collect_usb_device((fixtures() + "/sys").c_str(), "9-9", rules, &c);
  EXPECT_STREQ(c.sysfs_path, "");
  collect_pcie_device((fixtures() + "/sys").c_str(), "0000:09:00.0", "", rules, &c);
  EXPECT_STREQ(c.sysfs_path, "");
  EXPECT_EQ(c.ports.count + c.net_devices.count, 0u);
}

TEST_F(Discover, PcieMhiLayout) {
  collect_pcie_device((fixtures() + "/sys").c_str(), "0000:01:00.0", "", rules, &c);
  EXPECT_EQ(join(c.net_devices), "rmnet_mhi0");
  EXPECT_EQ(join(c.ports), "/dev/mhi_DUN");
  // The MHI port is listed twice on purpose: as a port to probe and as a preferred one.
  EXPECT_EQ(join(c.preferred_ports), "/dev/mhi_DUN");
  EXPECT_EQ(std::string(c.sysfs_path), fixtures() + "/sys/bus/pci/devices/0000:01:00.0/");
}

TEST_F(Discover, PcieWwanLayouts) {
  Tree t;
  std::string p = "bus/pci/devices/0000:03:00.0";
  // wwan0at0 appears both below mhi0 and directly below the device. The expected count of 2 shows
  // that the two layouts are merged without a duplicate, and that the qmi and mbim entries are not
  // taken as ports.
  t.file(p + "/mhi0/wwan/wwan0/wwan0at0/dev");
  t.file(p + "/mhi0/wwan/wwan0/wwan0qmi0/dev");
  t.file(p + "/wwan/wwan0/wwan0at0/dev");
  t.file(p + "/wwan/wwan0/wwan0at1/dev");
  t.file(p + "/wwan/wwan0/wwan0mbim0/dev");
  // A directory under wwan with another kind of name must not become a network device.
  t.file(p + "/wwan/other/x");
  collect_pcie_device(t.root(), "0000:03:00.0", "", rules, &c);
  EXPECT_EQ(join(c.net_devices), "wwan0");
  // Directory order is the file system's; compare as sets.
  EXPECT_EQ(c.ports.count, 2u);
  EXPECT_TRUE(string_set_contains(&c.ports, "/dev/wwan0at0"));
  EXPECT_TRUE(string_set_contains(&c.ports, "/dev/wwan0at1"));
  EXPECT_EQ(c.preferred_ports.count, 2u);
}

TEST_F(Discover, PcieAssociatedUsbAddsPortsAndIdsButNoNetDevices) {
  Tree t;
  system(("cp -a '" + fixtures() + "/sys/.' '" + t.root() + "'").c_str());
  // The PCI directory itself is missing.
  collect_pcie_device(t.root(), "0000:07:00.0", "1-1", rules, &c);
  EXPECT_EQ(join(c.ports), "/dev/ttyUSB0 /dev/ttyUSB2 /dev/ttyUSB3");
  // The USB device has wwan0, as UsbModemWithRule shows, but through the PCIe path only its ports
  // and ids are taken over.
  EXPECT_EQ(c.net_devices.count, 0u);
  EXPECT_EQ(c.preferred_ports.count, 0u);
  EXPECT_STREQ(c.vendor_id, "3a1f");
  // The path stays empty rather than pointing at the associated USB device.
  EXPECT_STREQ(c.sysfs_path, "");
  // Released and initialised again so that results of the first call cannot mix with those of the
  // second.
  candidate_free(&c);
  candidate_init(&c);
  collect_pcie_device(t.root(), "0000:01:00.0", "1-1", rules, &c);
  EXPECT_EQ(join(c.net_devices), "rmnet_mhi0");
  // The PCIe device's own port comes before those of the associated USB device.
  EXPECT_EQ(join(c.ports), "/dev/mhi_DUN /dev/ttyUSB0 /dev/ttyUSB2 /dev/ttyUSB3");
  EXPECT_EQ(std::string(c.sysfs_path), std::string(t.root()) + "/bus/pci/devices/0000:01:00.0/");
}

TEST(Rescan, FindsDevicesOfNetworkInterfaces) {
  Tree t;
  std::string r = t.root();
  t.file("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.4/net/x");
  t.file("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.2/x");
  t.file("devices/pci0000:00/0000:00:1c.0/0000:01:00.0/mhi0/x");
  t.file("devices/pci0000:00/0000:00:03.0/virtio2/x");
  // These link targets are absolute because r is the tree's root. The path runs through both 1-1
  // and 1-1.4, and the device nearest the interface, 1-1.4, is the one expected.
  t.link("class/net/usb0/device", r + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.4");
  t.link("class/net/wwan0/device", r + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.4");
  t.link("class/net/usb1/device", r + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.2");
  t.link("class/net/eth0/device", r + "/devices/pci0000:00/0000:00:03.0/virtio2");
  t.link("class/net/rmnet_mhi0/device", r + "/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/mhi0");
  // A dangling device link must add nothing to either set.
  t.link("class/net/wwan9/device", r + "/devices/missing");
  // lo has no device link at all and must be passed over.
  t.file("class/net/lo/x");
  string_set usb, pci;
  string_set_init(&usb);
  string_set_init(&pci);
  scan_usb_devices(t.root(), &usb);
  scan_pcie_devices(t.root(), &pci);
  // usb0 and wwan0 share one device; eth0 is not on USB.
  EXPECT_EQ(usb.count, 2u);
  EXPECT_TRUE(string_set_contains(&usb, "1-1.4"));
  EXPECT_TRUE(string_set_contains(&usb, "1-1"));
  // wwan0 of the USB modem sits below a PCI host controller too; its add as
  // a PCIe device finds nothing and fails quietly.
  EXPECT_EQ(pci.count, 2u);
  // eth0 and usb1 also lie below a PCI host, yet the count of 2 leaves no room for them.
  EXPECT_TRUE(string_set_contains(&pci, "0000:01:00.0"));
  EXPECT_TRUE(string_set_contains(&pci, "1-1.4:1.4"));
  string_set_free(&usb);
  string_set_free(&pci);

  char name[64];
  // This path lies outside the scratch tree: the name comes from the path's text alone.
  EXPECT_TRUE(usb_device_of_path("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.4", name, sizeof name));
  EXPECT_STREQ(name, "1-1.4");
  EXPECT_TRUE(pci_address_of_path("/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/wwan/wwan0", name, sizeof name));
  // The bridge 0000:00:1c.0 comes earlier in the path; the address nearest the end is the one
  // wanted.
  EXPECT_STREQ(name, "0000:01:00.0");
  EXPECT_FALSE(usb_device_of_path("/sys/devices/virtual/net/lo", name, sizeof name));
}

TEST(AtPort, FirstPreferredValidPortWins) {
  modem_candidate c;
  candidate_init(&c);
  for (const char* p : {"/dev/a", "/dev/b", "/dev/c"}) string_set_add(&c.valid_ports, p);
  strcpy(c.at_port, "/dev/a");  // the first that answered
  prefer_at_port(&c);
  EXPECT_STREQ(c.at_port, "/dev/a");  // no preferred ports
  // Not in valid_ports, so it is skipped although it comes first among the preferred ports. /dev/b
  // is the next one that is also valid.
  string_set_add(&c.preferred_ports, "/dev/x");  // preferred but silent
  string_set_add(&c.preferred_ports, "/dev/b");
  string_set_add(&c.preferred_ports, "/dev/c");
  prefer_at_port(&c);
  EXPECT_STREQ(c.at_port, "/dev/b");
  candidate_free(&c);
}

TEST(Profiles, LoadAndIdFallback) {
  json_object* doc = json_object_from_file((fixtures() + "/modem_support.json").c_str());
  ASSERT_NE(doc, nullptr);
  modem_profile p;
  profile_init(&p);
  EXPECT_TRUE(load_profile(doc, "usb", "vx520-gl", &p));
  EXPECT_STREQ(p.manufacturer, "velmora");
  EXPECT_STREQ(p.nsa_band, "41/77/78");
  EXPECT_EQ(p.modes.count, 3u);
  // The same name under another bus must not match, nor must a bus such as "mhi" without that
  // entry.
  EXPECT_FALSE(load_profile(doc, "pcie", "vx520-gl", &p));
  EXPECT_FALSE(load_profile(doc, "mhi", "vx520-gl", &p));
  // Loads into the p already used above. The single mode expected below shows that the three
  // earlier ones are replaced, not added to.
  EXPECT_TRUE(load_profile(doc, "pcie", "kd70-m2", &p));
  EXPECT_STREQ(p.lte_band, "");
  EXPECT_STREQ(p.name, "kd70-m2");
  EXPECT_EQ(p.modes.count, 1u);
  char name[128];
  // Looks the name up by vendor and product id; an unknown product of a known vendor finds
  // nothing.
  EXPECT_TRUE(find_profile_by_id(doc, "usb", "3a1f", "0310", name, sizeof name));
  EXPECT_STREQ(name, "vx310-lte");
  EXPECT_FALSE(find_profile_by_id(doc, "usb", "3a1f", "9999", name, sizeof name));
  profile_free(&p);
  json_object_put(doc);
}

}  // namespace
