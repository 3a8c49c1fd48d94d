/* Test-only bus provider of the simulated router: registers on the real
 * ubusd the outside services the stack calls (the objects that the Python
 * modules in sim/objects declare) and answers every invoke by running that
 * module's handler in a child, so each test keeps full control of a method:
 * any reply, any status, a reply followed by a failure, no reply, a hang.
 *
 *   sim-provider PYTHON PROVIDER_PY [-s SOCKET] [-l LIMIT_SECONDS]
 *
 * At start `PYTHON PROVIDER_PY list` prints one line per object,
 * "OBJECT METHOD...". Each invoke is deferred and served by
 * `PYTHON PROVIDER_PY call OBJECT METHOD`, the call's arguments as JSON on
 * stdin; the child prints its status on the first line, then the reply
 * (JSON, or nothing for none). A child still running at the limit (default
 * 120 s) is killed with its process group: Request timed out (the caller's
 * own limit usually ends the call first). Single-threaded, on uloop. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>

static struct ubus_context *bus;
static const char *python, *provider_py;
static int limit_ms = 120 * 1000;

struct call {
	struct ubus_request_data req;
	struct uloop_fd out;
	struct uloop_process proc;
	struct uloop_timeout timer;
	char *buf;
	size_t len, cap;
	int timed_out;
};

static void drain(struct call *c)
{
	for (;;) {
		if (c->cap - c->len < 4096) {
			size_t cap = c->cap ? c->cap * 2 : 16384;
			char *p = realloc(c->buf, cap);
			if (!p)
				return;
			c->buf = p;
			c->cap = cap;
		}
		ssize_t n = read(c->out.fd, c->buf + c->len, c->cap - c->len - 1);
		if (n > 0) {
			c->len += (size_t)n;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n == 0 && c->out.registered)
			uloop_fd_delete(&c->out);
		return;
	}
}

static void out_cb(struct uloop_fd *fd, unsigned int events)
{
	(void)events;
	drain(container_of(fd, struct call, out));
}

/* The child has ended (or was killed): everything it wrote is in the pipe. */
static void finish(struct call *c)
{
	int status = UBUS_STATUS_UNKNOWN_ERROR;
	drain(c);
	if (c->out.registered)
		uloop_fd_delete(&c->out);
	close(c->out.fd);
	uloop_timeout_cancel(&c->timer);

	if (c->timed_out) {
		status = UBUS_STATUS_TIMEOUT;
	} else if (c->buf) {
		c->buf[c->len] = '\0';
		char *nl = strchr(c->buf, '\n');
		char *end;
		long code = strtol(c->buf, &end, 10);
		if (end != c->buf && (*end == '\n' || *end == '\0')) {
			status = (int)code;
			const char *body = nl ? nl + 1 : "";
			if (body[strspn(body, " \t\r\n")]) {
				struct blob_buf b = {0};
				blob_buf_init(&b, 0);
				if (blobmsg_add_json_from_string(&b, body))
					ubus_send_reply(bus, &c->req, b.head);
				else
					status = UBUS_STATUS_UNKNOWN_ERROR;
				blob_buf_free(&b);
			}
		}
	}
	ubus_complete_deferred_request(bus, &c->req, status);
	free(c->buf);
	free(c);
}

static void proc_cb(struct uloop_process *p, int ret)
{
	(void)ret;
	finish(container_of(p, struct call, proc));
}

static void timer_cb(struct uloop_timeout *t)
{
	struct call *c = container_of(t, struct call, timer);
	c->timed_out = 1;
	kill(-c->proc.pid, SIGKILL);
	kill(c->proc.pid, SIGKILL);
}

static int invoke(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
		  const char *method, struct blob_attr *msg)
{
	char *args = blobmsg_format_json(msg, true);
	int in = memfd_create("sim-provider-args", MFD_CLOEXEC);
	int pipefd[2];
	if (!args || in < 0 || pipe2(pipefd, O_CLOEXEC) < 0) {
		free(args);
		if (in >= 0)
			close(in);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	size_t left = strlen(args);
	const char *p = args;
	while (left) {
		ssize_t n = write(in, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		p += n;
		left -= (size_t)n;
	}
	free(args);
	lseek(in, 0, SEEK_SET);

	struct call *c = calloc(1, sizeof(*c));
	pid_t pid = c ? fork() : -1;
	if (pid == 0) {
		setpgid(0, 0);
		dup2(in, 0);
		dup2(pipefd[1], 1);
		execl(python, python, "-S", provider_py, "call", obj->name, method, (char *)NULL);
		_exit(127);
	}
	close(in);
	close(pipefd[1]);
	if (pid < 0) {
		close(pipefd[0]);
		free(c);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	setpgid(pid, pid);
	fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
	ubus_defer_request(ctx, req, &c->req);
	c->out.fd = pipefd[0];
	c->out.cb = out_cb;
	uloop_fd_add(&c->out, ULOOP_READ);
	c->proc.pid = pid;
	c->proc.cb = proc_cb;
	uloop_process_add(&c->proc);
	c->timer.cb = timer_cb;
	uloop_timeout_set(&c->timer, limit_ms);
	return UBUS_STATUS_OK;
}

/* One "OBJECT METHOD..." line: an object whose methods take any argument. */
static int add_object(char *line)
{
	char *save = NULL, *name = strtok_r(line, " \t\n", &save);
	if (!name)
		return 0;
	struct ubus_method *methods = NULL;
	int n = 0;
	for (char *m; (m = strtok_r(NULL, " \t\n", &save));) {
		methods = realloc(methods, sizeof(*methods) * (size_t)(n + 1));
		if (!methods)
			return -1;
		memset(&methods[n], 0, sizeof(*methods));
		methods[n].name = strdup(m);
		methods[n].handler = invoke;
		n++;
	}
	struct ubus_object_type *type = calloc(1, sizeof(*type));
	struct ubus_object *obj = calloc(1, sizeof(*obj));
	if (!type || !obj)
		return -1;
	type->name = obj->name = strdup(name);
	type->methods = obj->methods = methods;
	type->n_methods = obj->n_methods = n;
	obj->type = type;
	int ret = ubus_add_object(bus, obj);
	if (ret) {
		fprintf(stderr, "sim-provider: cannot add object %s: %s\n", name, ubus_strerror(ret));
		return -1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	const char *socket = NULL;
	if (argc < 3) {
		fprintf(stderr, "usage: sim-provider PYTHON PROVIDER_PY [-s SOCKET] [-l SECONDS]\n");
		return 2;
	}
	python = argv[1];
	provider_py = argv[2];
	for (int i = 3; i + 1 < argc; i += 2) {
		if (!strcmp(argv[i], "-s"))
			socket = argv[i + 1];
		else if (!strcmp(argv[i], "-l"))
			limit_ms = atoi(argv[i + 1]) * 1000;
	}
	signal(SIGPIPE, SIG_IGN);

	char cmd[4096];
	snprintf(cmd, sizeof(cmd), "'%s' -S '%s' list", python, provider_py);
	FILE *list = popen(cmd, "r");
	if (!list) {
		perror("sim-provider: list");
		return 1;
	}

	uloop_init();
	bus = ubus_connect(socket);
	if (!bus) {
		fprintf(stderr, "sim-provider: cannot connect to ubus\n");
		return 1;
	}
	ubus_add_uloop(bus);

	char line[8192];
	int failed = 0;
	while (fgets(line, sizeof(line), list))
		failed |= add_object(line) != 0;
	if (pclose(list) != 0 || failed) {
		fprintf(stderr, "sim-provider: could not register every object\n");
		return 1;
	}
	uloop_run();
	ubus_free(bus);
	uloop_done();
	return 0;
}
