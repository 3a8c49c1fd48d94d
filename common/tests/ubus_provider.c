/* A bus object for the bus client's tests, on the platform's own library:
 * object "orvtest" with
 *   echo    {...}            replies with the message it got
 *   status  {"code": N}      answers status N without data
 *   hang    {}               never answers
 *   big     {"bytes": N}     replies {"s": N bytes of 'x'}
 *   deep    {"levels": N}    replies N tables inside one another
 *   typed   {}               one value of each type
 * Usage: ubus_provider SOCKET. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

/* One buffer serves the handlers in turn: each that replies with data starts with blob_buf_init,
   which discards the previous reply. */
static struct blob_buf b;
static struct ubus_request_data held; /* the hung request, never answered */

/* Returns the first 32-bit integer of that name, or 0 when there is none. A number sent as another
   type, such as a 64-bit one, does not match and also reads as 0. */
static int int_arg(struct blob_attr *msg, const char *name) {
  struct blob_attr *cur;
  size_t rem;
  blobmsg_for_each_attr(cur, msg, rem) {
    if (strcmp(blobmsg_name(cur), name) == 0 && blobmsg_type(cur) == BLOBMSG_TYPE_INT32)
      return (int)blobmsg_get_u32(cur);
  }
  return 0;
}

static int on_echo(struct ubus_context *ctx, struct ubus_object *obj,
                   struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)obj, (void)method;
  blob_buf_init(&b, 0);
  struct blob_attr *cur;
  size_t rem;
  /* Copies each entry whole, with name, type and nested content, so the reply keeps the types that
     were sent. */
  blobmsg_for_each_attr(cur, msg, rem) blobmsg_add_blob(&b, cur);
  ubus_send_reply(ctx, req, b.head);
  return 0;
}

static int on_status(struct ubus_context *ctx, struct ubus_object *obj,
                     struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)ctx, (void)obj, (void)req, (void)method;
  /* libubus sends a handler's return value as the status of the call: code 4 arrives as status 4,
     and a missing code as 0, which is success. */
  return int_arg(msg, "code");
}

static int on_hang(struct ubus_context *ctx, struct ubus_object *obj,
                   struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)obj, (void)method, (void)msg;
  /* Deferring keeps libubus from sending a status when the handler returns 0. A second hang
     overwrites held. */
  ubus_defer_request(ctx, req, &held);
  return 0;
}

static int on_big(struct ubus_context *ctx, struct ubus_object *obj,
                  struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)obj, (void)method;
  int n = int_arg(msg, "bytes");
  char *s = malloc((size_t)n + 1);
  memset(s, 'x', (size_t)n);
  s[n] = 0;
  blob_buf_init(&b, 0);
  blobmsg_add_string(&b, "s", s);
  /* The buffer holds its own copy of the string by now. */
  free(s);
  return ubus_send_reply(ctx, req, b.head);
}

static int on_deep(struct ubus_context *ctx, struct ubus_object *obj,
                   struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)obj, (void)method;
  int n = int_arg(msg, "levels");
  void *cookies[256];
  /* The array holds one cookie per open table, so deeper requests are cut to 256 levels. */
  if (n > 256) n = 256;
  blob_buf_init(&b, 0);
  for (int i = 0; i < n; i++) cookies[i] = blobmsg_open_table(&b, "t");
  /* Tables close from the inside out, because closing one sets its length and makes its parent
     current again. */
  for (int i = n - 1; i >= 0; i--) blobmsg_close_table(&b, cookies[i]);
  return ubus_send_reply(ctx, req, b.head);
}

static int on_typed(struct ubus_context *ctx, struct ubus_object *obj,
                    struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
  (void)obj, (void)method, (void)msg;
  blob_buf_init(&b, 0);
  blobmsg_add_u8(&b, "bool", 1);
  /* The helpers take unsigned values, so negatives travel as their bit pattern: -7 is sent as
     65529 and reads as -7 again when taken as signed. */
  blobmsg_add_u16(&b, "i16", (uint16_t)-7);
  blobmsg_add_u32(&b, "i32", (uint32_t)-70000);
  blobmsg_add_u64(&b, "i64", (uint64_t)-5000000000LL);
  blobmsg_add_double(&b, "dbl", 2.5);
  blobmsg_add_field(&b, BLOBMSG_TYPE_UNSPEC, "nul", NULL, 0);
  blobmsg_add_string(&b, "str", "tab\there \"q\" \\ \x01 \xc3\xa9");
  void *a = blobmsg_open_array(&b, "arr");
  /* Array elements carry no name, hence the NULL. */
  blobmsg_add_u32(&b, NULL, 1);
  blobmsg_add_string(&b, NULL, "two");
  void *t = blobmsg_open_table(&b, NULL);
  blobmsg_close_table(&b, t);
  blobmsg_close_array(&b, a);
  void *e = blobmsg_open_table(&b, "empty");
  blobmsg_close_table(&b, e);
  return ubus_send_reply(ctx, req, b.head);
}

static const struct ubus_method methods[] = {
    UBUS_METHOD_NOARG("echo", on_echo),   UBUS_METHOD_NOARG("status", on_status),
    UBUS_METHOD_NOARG("hang", on_hang),   UBUS_METHOD_NOARG("big", on_big),
    UBUS_METHOD_NOARG("deep", on_deep),   UBUS_METHOD_NOARG("typed", on_typed),
};
static struct ubus_object_type type = UBUS_OBJECT_TYPE("orvtest", methods);
/* libubus links this object into the context instead of copying it, so it must outlive the
   connection. */
static struct ubus_object object = {
    .name = "orvtest", .type = &type, .methods = methods, .n_methods = ARRAY_SIZE(methods)};

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  /* The loop must exist before ubus_add_uloop registers the bus socket with it. Calls are then
     served from inside uloop_run. */
  uloop_init();
  struct ubus_context *ctx = ubus_connect(argv[1]);
  if (!ctx) return 1;
  ubus_add_uloop(ctx);
  if (ubus_add_object(ctx, &object)) return 1;
  uloop_run();
  return 0;
}
