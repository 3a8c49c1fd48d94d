/* A provider of the modem service's SMS object (`tarvex.sms`) that answers
 * every method at once, in place of the simulated router's own provider,
 * which runs a Python handler per call (about 25 ms): so the action's
 * figures are the app API's and the bus's, not the stand-in's. Bench only.
 *   app_bus_provider    (runs until killed) */
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

static struct blob_buf b;

static int answer(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                  const char *method, struct blob_attr *msg) {
  (void)obj, (void)method, (void)msg;
  blob_buf_init(&b, 0);
  blobmsg_add_u8(&b, "ok", 1);
  void *data = blobmsg_open_table(&b, "data");
  blobmsg_add_u32(&b, "sent", 1);
  blobmsg_close_table(&b, data);
  return ubus_send_reply(ctx, req, b.head);
}

static struct ubus_method methods[] = {
    {.name = "send", .handler = answer},        {.name = "delete", .handler = answer},
    {.name = "mark_read", .handler = answer},   {.name = "storage_set", .handler = answer},
    {.name = "list", .handler = answer},        {.name = "storage_get", .handler = answer},
    {.name = "sync", .handler = answer},
};
static struct ubus_object_type type = {.name = "tarvex.sms", .methods = methods,
                                       .n_methods = sizeof methods / sizeof methods[0]};
static struct ubus_object object = {.name = "tarvex.sms", .type = &type, .methods = methods,
                                    .n_methods = sizeof methods / sizeof methods[0]};

int main(void) {
  uloop_init();
  struct ubus_context *ctx = ubus_connect(NULL);
  if (!ctx || ubus_add_object(ctx, &object) != 0) return 1;
  ubus_add_uloop(ctx);
  uloop_run();
  return 0;
}
