// Process-wide state of the scan daemon besides the settings and the queue.
#pragma once
#include <pthread.h>

struct json_object;

// The two data documents, loaded at start and only read afterwards.
extern json_object* g_modem_support;
extern json_object* g_port_rule;
// Serialises every sequence of UCI changes together with its commit. Never
// held together with the queue lock.
extern pthread_mutex_t g_config_lock;

// add_modem: false on failure (the add job is retried).
bool add_modem(const char* slot, const char* modem_type);
void remove_modem(const char* section);
void disable_modem(const char* slot);
void scan_usb();
void scan_pcie();

// The stop flag: set from the SIGTERM/SIGINT handler (async-signal-safe),
// read by the accept loop.
void request_stop();
bool stop_requested();
