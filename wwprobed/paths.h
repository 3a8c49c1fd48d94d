// Every path, program name and fixed limit of the scan daemon, in one place.
// Functions that read the file system take a root or a path parameter whose
// production value comes from here, so tests can point them at fixture trees.
#pragma once

// Printed by --version; the same version-release as every program of the
// stack (the feed's PKG_VERSION and PKG_RELEASE).
#define WW_VERSION ORV_VERSION "-" ORV_RELEASE

#define WW_SYSFS_ROOT "/sys"
#define WW_USB_DEVICES "/bus/usb/devices"           // under the sysfs root
#define WW_PCI_DEVICES "/bus/pci/devices"           // under the sysfs root
#define WW_PCI_RESCAN "/bus/pci/rescan"             // under the sysfs root
#define WW_OPTION_NEW_ID "/bus/usb-serial/drivers/option1/new_id"
#define WW_CLASS_NET "/class/net"                   // under the sysfs root

#define WW_DATA_DIR "/usr/share/tarvex"
#define WW_MODEM_SUPPORT WW_DATA_DIR "/modem_support.json"
#define WW_PORT_RULE WW_DATA_DIR "/modem_port_rule.json"
#define WW_MODEM_UTIL WW_DATA_DIR "/modem_util.sh"
#define WW_MODEM_HOOK WW_DATA_DIR "/modem_hook.sh"
#define WW_NETWORK_INIT "/etc/init.d/tarvex_network"

#define WW_RUN_DIR "/var/run/tarvex"
#define WW_SOCKET_PATH WW_RUN_DIR "/wwprobed.sock"
// Locked (flock) by the daemon that owns the socket, for its whole life.
#define WW_LOCK_PATH WW_RUN_DIR "/wwprobed.lock"

// Time limits of outside commands, in seconds.
#define WW_UCI_TIMEOUT 3
#define WW_UCI_COMMIT_TIMEOUT 5
#define WW_SCRIPT_TIMEOUT 60   // hook and network reload
#define WW_UBUS_CLOSE_TIMEOUT 2

// A client that connects and never writes is dropped after this long
// (milliseconds); other clients are served meanwhile.
#define WW_CLIENT_IO_TIMEOUT_MS 1000
// After the reply, what the client still sends is read and dropped for at
// most this long (milliseconds) and this many bytes.
#define WW_CLIENT_DRAIN_MS 100
#define WW_CLIENT_DRAIN_MAX (64 * 1024)
// Connections served at once; a new one beyond this drops the oldest.
#define WW_CLIENTS_MAX 64
// Queued jobs at most (retries of adds already in flight aside): a local
// caller can fill the queue, never the memory.
#define WW_QUEUE_MAX 1024  // about 0.7 MB of jobs
// Upper bound of tarvex.main.scan_workers.
#define WW_SCAN_WORKERS_MAX 16
