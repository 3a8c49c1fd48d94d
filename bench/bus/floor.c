/* The floor of one bus call: connect, look the object up, invoke, on the
 * platform's own library. */
#include <libubox/blobmsg_json.h>
#include <libubus.h>

static struct blob_buf b;

static void on_data(struct ubus_request *req, int type, struct blob_attr *msg) {
  (void)req, (void)type, (void)msg;
}

int floor_call(const char *object, const char *method, const char *json) {
  struct ubus_context *ctx = ubus_connect(NULL);
  if (!ctx) return -1;
  uint32_t id;
  int ret = ubus_lookup_id(ctx, object, &id);
  if (!ret) {
    blob_buf_init(&b, 0);
    blobmsg_add_json_from_string(&b, json);
    ret = ubus_invoke(ctx, id, method, b.head, on_data, NULL, 3000);
  }
  ubus_free(ctx);
  return ret;
}
