/* The floor of one app API call, as a small static program: what the call
 * cannot avoid, no more. A script file (argv[1]) lists it, one step a line:
 *   run PROGRAM ARG...        spawned with stdout on /dev/null and waited for
 *   call OBJECT METHOD JSON   invoked over one bus connection, made at the
 *                             first call; each object looked up once
 * In a message "@SID@" stands for the last `ubus_rpc_session` a reply
 * carried (a login's new session, as the call checks its rights with it).
 * The bus calls go through the platform's own libubus. No checks beyond
 * what a floor needs. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubox/blobmsg_json.h>
#include <libubus.h>

extern char **environ;

static struct ubus_context *ctx;
static struct blob_buf b;
static char sid[64];
static struct {
  char name[64];
  uint32_t id;
} objects[8];
static int nobjects;

static void on_data(struct ubus_request *req, int type, struct blob_attr *msg) {
  (void)req, (void)type;
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, msg, rem) {
    if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING && strcmp(blobmsg_name(cur), "ubus_rpc_session") == 0)
      snprintf(sid, sizeof sid, "%s", blobmsg_get_string(cur));
  }
}

static int lookup(const char *name, uint32_t *id) {
  for (int i = 0; i < nobjects; i++)
    if (strcmp(objects[i].name, name) == 0) return *id = objects[i].id, 0;
  if (ubus_lookup_id(ctx, name, id) != 0 || nobjects == 8) return -1;
  snprintf(objects[nobjects].name, sizeof objects[nobjects].name, "%s", name);
  objects[nobjects++].id = *id;
  return 0;
}

static int call(const char *object, const char *method, const char *json) {
  if (!ctx && !(ctx = ubus_connect(NULL))) return -1;
  char msg[4096], *at;
  snprintf(msg, sizeof msg, "%s", json);
  while ((at = strstr(msg, "@SID@"))) {
    char rest[4096];
    snprintf(rest, sizeof rest, "%s", at + 5);
    snprintf(at, sizeof msg - (size_t)(at - msg), "%s%s", sid, rest);
  }
  uint32_t id;
  if (lookup(object, &id) != 0) return -1;
  blob_buf_init(&b, 0);
  blobmsg_add_json_from_string(&b, msg);
  /* A failure status is an answer too (the call maps it to its error). */
  ubus_invoke(ctx, id, method, b.head, on_data, NULL, 3000);
  return 0;
}

static int run(char **argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  int status;
  return rc == 0 && waitpid(pid, &status, 0) == pid ? 0 : -1;
}

int main(int argc, char **argv) {
  FILE *f = argc > 1 ? fopen(argv[1], "r") : NULL;
  if (!f) return 2;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = 0;
    if (strncmp(line, "run ", 4) == 0) {
      char *args[16];
      int n = 0;
      for (char *t = strtok(line + 4, " "); t && n < 15; t = strtok(NULL, " ")) args[n++] = t;
      args[n] = NULL;
      if (run(args) != 0) return 1;
    } else if (strncmp(line, "call ", 5) == 0) {
      char *object = strtok(line + 5, " "), *method = strtok(NULL, " "), *json = strtok(NULL, "");
      if (!object || !method || !json || call(object, method, json) != 0) return 1;
    }
  }
  fclose(f);
  if (ctx) ubus_free(ctx);
  static const char ok[] = "{\"ok\":true}\n";
  return write(1, ok, sizeof ok - 1) == (ssize_t)(sizeof ok - 1) ? 0 : 1;
}
