// A native `uci` for benchmarks: the commands the scan daemon uses (get,
// show, set, add_list, del, reorder, commit, batch) over the same config
// files and with the same output as the simulated router's Python tool, so
// a measurement shows the daemon's own cost instead of an interpreter's
// start-up. Changes are written to the config file at once (no staging:
// commit only has to succeed); a directory flock serialises processes.
// Not a deliverable: bench builds only.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

// Both the place of the config files and the directory main locks.
#define CONFDIR "/etc/config"
#define MAX_PKGS 8

// A plain option holds one value with `list` false; a list keeps its values in file order.
typedef struct {
  char* name;
  bool list;
  char** vals;
  int nvals;
} option_t;

// `anon` marks a generated name: save leaves it out of the file, and cmd_show prints an index
// instead when listing a package.
typedef struct {
  char* name;
  char* type;
  bool anon;
  option_t* opts;
  int nopts;
} section_t;

// `counter` goes up with each section added and is not lowered by a delete, so generated names do
// not repeat within a process. `dirty` tells main to save the package.
typedef struct {
  char name[64];
  section_t* secs;
  int nsecs;
  int counter;
  bool dirty;
} package_t;

// A fixed array, so package pointers returned by load stay valid while others are loaded.
static package_t g_pkgs[MAX_PKGS];
static int g_npkgs;
static bool g_quiet;
// Stays open until the process ends, which releases the lock after the saves.
static int g_lockfd = -1;

static void* xrealloc(void* p, size_t n) {
  p = realloc(p, n);
  if (!p) abort();
  return p;
}

static void fail(const char* text) {
  if (!g_quiet) fprintf(stderr, "uci: %s\n", text);
}

// ---- words: '' literal, "" and bare with backslash escapes ----

// Next word of text at *pos; returns a malloc'd word, or NULL (and moves
// past the newline) when none is left on the line.
static char* next_word(const char* t, size_t* pos, bool* at_eol) {
  size_t i = *pos;
  *at_eol = false;
  while (t[i] == ' ' || t[i] == '\t' || t[i] == '\r') i++;
  // A # starts a comment only where a word could begin; inside a word, as in a#b, it is an
  // ordinary character.
  if (t[i] == '#') while (t[i] && t[i] != '\n') i++;
  // The newline is consumed but the final NUL is not, so callers looping on text[pos] stop at the
  // end of the text.
  if (!t[i] || t[i] == '\n') {
    *at_eol = true;
    *pos = t[i] ? i + 1 : i;
    return NULL;
  }
  size_t cap = 64, n = 0;
  char* w = xrealloc(NULL, cap);
// Grows the buffer while there is still room for one more character and the terminator.
#define PUT(ch)                                  \
  do {                                           \
    if (n + 2 > cap) w = xrealloc(w, cap *= 2);  \
    w[n++] = (ch);                               \
  } while (0)
  // Quoted and bare pieces that touch form one word: 'a'b"c" gives abc. A lone '' gives an empty
  // word, which differs from NULL.
  while (t[i] && t[i] != ' ' && t[i] != '\t' && t[i] != '\r' && t[i] != '\n') {
    char c = t[i];
    if (c == '\'' || c == '"') {
      i++;
      while (t[i] && t[i] != c) {
        // Only double quotes honour the backslash; in single quotes it is kept as it is.
        if (c == '"' && t[i] == '\\' && t[i + 1]) i++;
        PUT(t[i]);
        i++;
      }
      if (t[i]) i++;
    } else if (c == '\\' && t[i + 1]) {
      // A backslash before a newline joins the lines, so both characters are dropped.
      if (t[i + 1] != '\n') PUT(t[i + 1]);
      i += 2;
    } else {
      PUT(c);
      i++;
    }
  }
  w[n] = '\0';
  *pos = i;
  return w;
}

// ---- packages ----

static unsigned djbhash(const char* s) {
  unsigned h = 5381;
  for (; *s; s++) h = h * 33 + (unsigned char)*s;
  return h & 0x7fffffff;
}

// The pointer leads into p->secs, which add_section may move and a delete shifts; do not keep it
// across either.
static section_t* find_section(package_t* p, const char* name) {
  for (int i = 0; i < p->nsecs; i++)
    if (strcmp(p->secs[i].name, name) == 0) return &p->secs[i];
  return NULL;
}

static section_t* add_section(package_t* p, const char* type, const char* name) {
  // Named sections count too, so a generated name depends on the section's place among all those
  // added.
  p->counter++;
  p->secs = xrealloc(p->secs, sizeof(section_t) * (size_t)(p->nsecs + 1));
  section_t* s = &p->secs[p->nsecs++];
  memset(s, 0, sizeof *s);
  s->type = strdup(type);
  if (name) {
    s->name = strdup(name);
  } else {
    char buf[32];
    // For the third section added, with type "a", the hash is 177670, its remainder 46598 or hex
    // b606, and the name cfg03b606.
    snprintf(buf, sizeof buf, "cfg%02x%04x", p->counter, djbhash(type) % 65536);
    s->name = strdup(buf);
    s->anon = true;
  }
  return s;
}

static option_t* find_option(section_t* s, const char* name) {
  for (int i = 0; i < s->nopts; i++)
    if (strcmp(s->opts[i].name, name) == 0) return &s->opts[i];
  return NULL;
}

// A plain set replaces all values; a list set appends. Appending 2 to a plain option holding 1
// turns it into a list of 1 and 2.
static void set_option(section_t* s, const char* name, const char* val, bool list) {
  option_t* o = find_option(s, name);
  if (!o) {
    s->opts = xrealloc(s->opts, sizeof(option_t) * (size_t)(s->nopts + 1));
    o = &s->opts[s->nopts++];
    memset(o, 0, sizeof *o);
    o->name = strdup(name);
  } else if (!list) {
    o->nvals = 0;
  }
  if (list) o->list = true;
  if (!list) o->list = false;
  o->vals = xrealloc(o->vals, sizeof(char*) * (size_t)(o->nvals + 1));
  o->vals[o->nvals++] = strdup(val);
}

static void del_option(section_t* s, const char* name) {
  option_t* o = find_option(s, name);
  if (!o) return;
  int i = (int)(o - s->opts);
  // Closes the gap and keeps the order: removing index 1 of 4 moves two entries down.
  memmove(o, o + 1, sizeof(option_t) * (size_t)(s->nopts - i - 1));
  s->nopts--;
}

// Returns the package already in memory if there is one, so later lines of a batch see the changes
// of earlier ones. NULL means no such file, a full table or an unusable name.
static package_t* load(const char* name) {
  for (int i = 0; i < g_npkgs; i++)
    if (strcmp(g_pkgs[i].name, name) == 0) return &g_pkgs[i];
  // Refusing a slash keeps the path inside CONFDIR, and the length limit lets the name fit its
  // field and the path buffers here and in save.
  if (g_npkgs == MAX_PKGS || strlen(name) >= sizeof g_pkgs[0].name || strchr(name, '/')) return NULL;
  char path[128];
  snprintf(path, sizeof path, CONFDIR "/%s", name);
  FILE* f = fopen(path, "r");
  if (!f) return NULL;
  char* text = NULL;
  size_t len = 0;
  // `text` is complete and terminated only once the stream is closed below.
  FILE* m = open_memstream(&text, &len);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, m);
  fclose(f);
  fclose(m);
  // A table slot is taken only after the file has opened, so a failed load uses none.
  package_t* p = &g_pkgs[g_npkgs++];
  memset(p, 0, sizeof *p);
  snprintf(p->name, sizeof p->name, "%s", name);
  section_t* cur = NULL;
  size_t pos = 0;
  while (text[pos]) {
    // The fourth slot lets a line of exactly three words be told from a longer one, which is
    // ignored as an option. Further words are freed.
    char* w[4] = {0};
    int nw = 0;
    bool eol = false;
    for (;;) {
      char* word = next_word(text, &pos, &eol);
      if (!word) break;
      if (nw < 4) w[nw++] = word; else free(word);
    }
    if (nw >= 2 && strcmp(w[0], "config") == 0) {
      // A second block with the same name continues the first section instead of adding another.
      // An empty name counts as none.
      section_t* s = nw >= 3 && w[2][0] ? find_section(p, w[2]) : NULL;
      cur = s ? s : add_section(p, w[1], nw >= 3 && w[2][0] ? w[2] : NULL);
    } else if (nw == 3 && cur && (strcmp(w[0], "option") == 0 || strcmp(w[0], "list") == 0)) {
      set_option(cur, w[1], w[2], w[0][0] == 'l');
    }
    for (int i = 0; i < nw; i++) free(w[i]);
  }
  free(text);
  return p;
}

// Closes the quotes around an apostrophe: it's becomes 'it'\''s', which next_word reads back as
// one word.
static void put_quoted(FILE* f, const char* v) {
  fputc('\'', f);
  for (; *v; v++)
    if (*v == '\'') fputs("'\\''", f); else fputc(*v, f);
  fputc('\'', f);
}

// Writes a temporary file in the same directory and renames it over the config, so a reader sees
// the old file or the new one, never half of it.
static int save(package_t* p) {
  char path[128], tmp[160];
  snprintf(path, sizeof path, CONFDIR "/%s", p->name);
  snprintf(tmp, sizeof tmp, CONFDIR "/.%s.uci-native", p->name);
  FILE* f = fopen(tmp, "w");
  if (!f) return -1;
  for (int i = 0; i < p->nsecs; i++) {
    section_t* s = &p->secs[i];
    fprintf(f, "\nconfig %s", s->type);
    // The generated name is not written; the next load derives it again from position and type.
    if (!s->anon) {
      fputc(' ', f);
      put_quoted(f, s->name);
    }
    fputc('\n', f);
    for (int j = 0; j < s->nopts; j++)
      for (int k = 0; k < s->opts[j].nvals; k++) {
        fprintf(f, "\t%s %s ", s->opts[j].list ? "list" : "option", s->opts[j].name);
        put_quoted(f, s->opts[j].vals[k]);
        fputc('\n', f);
      }
  }
  fputc('\n', f);
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (fflush(f) != 0 || fsync(fileno(f)) != 0) {
    fclose(f);
    unlink(tmp);
    return -1;
  }
  fclose(f);
  return rename(tmp, path);
}

// ---- references: cfg[.section[.option]][=value] ----

typedef struct {
  // `has_sec` says the reference named a section, while `sec` stays NULL if none was found; set
  // needs the difference to create one. `value` points into the argument, which must outlive this
  // struct.
  package_t* pkg;
  section_t* sec;
  char sec_name[128];
  char opt[128];
  const char* value;  // NULL without '='
  bool has_sec, has_opt;
} ref_t;

static section_t* resolve(package_t* p, const char* name) {
  if (name[0] != '@') return find_section(p, name);
  const char* open = strchr(name, '[');
  if (!open) return NULL;
  // With no type between @ and [ the length is 0 and sections of every type count.
  size_t tlen = (size_t)(open - name - 1);
  int idx = atoi(open + 1);  // @type[N] from the front only
  for (int i = 0; i < p->nsecs; i++) {
    if (tlen && (strlen(p->secs[i].type) != tlen || strncmp(p->secs[i].type, name + 1, tlen) != 0))
      continue;
    // Counts down over the matching sections: @rule[1] passes the first rule and returns the
    // second.
    if (idx-- == 0) return &p->secs[i];
  }
  return NULL;
}

// Parses arg into r (arg is modified); false with an error printed.
static bool parse_ref(char* arg, ref_t* r) {
  memset(r, 0, sizeof *r);
  char* eq = strchr(arg, '=');
  // Cut off before the dots are looked for, so dots in the value do not split the reference.
  if (eq) {
    *eq = '\0';
    r->value = eq + 1;
  }
  char* sec = strchr(arg, '.');
  if (sec) *sec++ = '\0';
  char* opt = sec ? strchr(sec, '.') : NULL;
  if (opt) *opt++ = '\0';
  // By now the cuts have left only the package name in arg.
  r->pkg = load(arg);
  if (!r->pkg) {
    fail("Entry not found");
    return false;
  }
  if (sec) {
    r->has_sec = true;
    snprintf(r->sec_name, sizeof r->sec_name, "%s", sec);
    r->sec = resolve(r->pkg, sec);
  }
  if (opt) {
    r->has_opt = true;
    snprintf(r->opt, sizeof r->opt, "%s", opt);
  }
  return true;
}

// ---- commands ----

static void show_section(package_t* p, section_t* s, const char* shown) {
  printf("%s.%s=%s\n", p->name, shown, s->type);
  for (int j = 0; j < s->nopts; j++) {
    printf("%s.%s.%s=", p->name, shown, s->opts[j].name);
    for (int k = 0; k < s->opts[j].nvals; k++) {
      if (k) putchar(' ');
      put_quoted(stdout, s->opts[j].vals[k]);
    }
    putchar('\n');
  }
}

static int cmd_show(char* arg) {
  ref_t r;
  if (!parse_ref(arg, &r)) return 1;
  package_t* p = r.pkg;
  if (!r.has_sec) {
    for (int i = 0; i < p->nsecs; i++) {
      section_t* s = &p->secs[i];
      char shown[160];
      if (s->anon) {
        int n = 0;
        // Counts earlier sections of the same type, named ones included, just as resolve does, so
        // the printed index can be used in a reference.
        for (int j = 0; j < i; j++) n += strcmp(p->secs[j].type, s->type) == 0;
        snprintf(shown, sizeof shown, "@%s[%d]", s->type, n);
      } else {
        snprintf(shown, sizeof shown, "%s", s->name);
      }
      show_section(p, s, shown);
    }
    return 0;
  }
  if (!r.sec) return fail("Entry not found"), 1;
  // A single section is shown under its stored name, even when asked for as @type[N].
  if (!r.has_opt) return show_section(p, r.sec, r.sec->name), 0;
  option_t* o = find_option(r.sec, r.opt);
  if (!o) return fail("Entry not found"), 1;
  printf("%s.%s.%s=", p->name, r.sec->name, o->name);
  for (int k = 0; k < o->nvals; k++) {
    if (k) putchar(' ');
    put_quoted(stdout, o->vals[k]);
  }
  putchar('\n');
  return 0;
}

static int cmd_get(char* arg) {
  ref_t r;
  if (!parse_ref(arg, &r)) return 1;
  if (!r.has_sec) return 0;
  if (!r.sec) return fail("Entry not found"), 1;
  // For a section alone, get prints its type.
  if (!r.has_opt) return printf("%s\n", r.sec->type), 0;
  option_t* o = find_option(r.sec, r.opt);
  if (!o) return fail("Entry not found"), 1;
  for (int k = 0; k < o->nvals; k++) {
    const char* v = o->vals[k];
    if (k) putchar(' ');
    // Values are printed raw, except that a list item containing whitespace is quoted when there
    // are several, to keep the items apart.
    if (o->nvals > 1 && strpbrk(v, " \t\r\n")) put_quoted(stdout, v); else fputs(v, stdout);
  }
  putchar('\n');
  return 0;
}

// Changes only the package in memory and marks it dirty; main writes it out. Returns 1 for a
// failed command and -1 for an unknown verb.
static int cmd_write(const char* verb, char* arg) {
  ref_t r;
  if (!parse_ref(arg, &r)) return 1;
  bool del = strcmp(verb, "del") == 0 || strcmp(verb, "delete") == 0;
  if (!r.has_sec || (!del && !r.value)) return fail("Invalid argument"), 1;
  package_t* p = r.pkg;
  if (del) {
    if (!r.sec) return fail("Entry not found"), 1;
    if (r.has_opt) {
      del_option(r.sec, r.opt);
    } else {
      int i = (int)(r.sec - p->secs);
      memmove(r.sec, r.sec + 1, sizeof(section_t) * (size_t)(p->nsecs - i - 1));
      p->nsecs--;
    }
  } else if (strcmp(verb, "set") == 0 && !r.has_opt) {
    // `set cfg.name=type` changes the type of an existing section or creates the section.
    if (r.sec) {
      free(r.sec->type);
      r.sec->type = strdup(r.value);
    } else {
      add_section(p, r.value, r.sec_name);
    }
  } else if (!r.sec) {
    return fail("Invalid argument"), 1;
  } else if (strcmp(verb, "set") == 0) {
    // Setting an empty value removes the option.
    if (r.value[0]) set_option(r.sec, r.opt, r.value, false); else del_option(r.sec, r.opt);
  } else if (strcmp(verb, "add_list") == 0) {
    set_option(r.sec, r.opt, r.value, true);
  } else if (strcmp(verb, "reorder") == 0) {
    int to = atoi(r.value), from = (int)(r.sec - p->secs);
    if (to < 0) to = 0;
    if (to >= p->nsecs) to = p->nsecs - 1;
    // Copied out first, because the shift overwrites its slot. Moving D to 1 in A B C D shifts B
    // and C up and gives A D B C.
    section_t moved = *r.sec;
    if (to < from) memmove(p->secs + to + 1, p->secs + to, sizeof(section_t) * (size_t)(from - to));
    else memmove(p->secs + from, p->secs + from + 1, sizeof(section_t) * (size_t)(to - from));
    p->secs[to] = moved;
  } else {
    // Leaves before the dirty mark, so an unknown verb causes no rewrite.
    return -1;
  }
  p->dirty = true;
  return 0;
}

// Declared ahead because run and cmd_batch call each other.
static int run(int argc, char** argv);

// Reads all of stdin, then runs it line by line. A failing line does not stop the rest or change
// the result, which is 0.
static int cmd_batch(void) {
  char* text = NULL;
  size_t len = 0;
  FILE* m = open_memstream(&text, &len);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, m);
  fclose(m);
  size_t pos = 0;
  while (text[pos]) {
    char* w[8];
    int nw = 0;
    bool eol = false;
    for (;;) {
      char* word = next_word(text, &pos, &eol);
      if (!word) break;
      if (nw < 8) w[nw++] = word; else free(word);
    }
    // Ends the batch early; main still saves the changes made so far.
    if (nw && strcmp(w[0], "exit") == 0) break;
    // A nested batch is skipped, since this one has already read stdin to its end.
    if (nw && strcmp(w[0], "batch") != 0 && run(nw, w) < 0) fputs("Unknown command\n", stderr);
    for (int i = 0; i < nw; i++) free(w[i]);
  }
  free(text);
  return 0;
}

// One command; -1 for an unknown one.
static int run(int argc, char** argv) {
  const char* c = argv[0];
  if (strcmp(c, "batch") == 0 && argc == 1) return cmd_batch();
  if (strcmp(c, "commit") == 0 || strcmp(c, "changes") == 0) return 0;
  if (argc != 2) return -1;
  if (strcmp(c, "show") == 0) return cmd_show(argv[1]);
  if (strcmp(c, "get") == 0) return cmd_get(argv[1]);
  return cmd_write(c, argv[1]);
}

int main(int argc, char** argv) {
  // ORV_BENCH_UCI_LOG: one line per process, to count them.
  const char* log = getenv("ORV_BENCH_UCI_LOG");
  if (log) {
    FILE* f = fopen(log, "a");
    if (f) {
      for (int k = 1; k < argc; k++) fprintf(f, "%s%s", k > 1 ? " " : "", argv[k]);
      fputc('\n', f);
      fclose(f);
    }
  }
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++)
    if (strcmp(argv[i], "-q") == 0) g_quiet = true;
  if (i >= argc) return 255;
  // Only show and get share the lock. Everything else, batch included, takes it exclusively, and
  // before any load, so that no other process writes between the read and the save.
  bool reads = strcmp(argv[i], "show") == 0 || strcmp(argv[i], "get") == 0;
  g_lockfd = open(CONFDIR, O_RDONLY | O_DIRECTORY);
  if (g_lockfd >= 0) flock(g_lockfd, reads ? LOCK_SH : LOCK_EX);
  int rc = run(argc - i, argv + i);
  fflush(stdout);
  // Each changed package is written once, however many batch lines touched it. A failed save turns
  // the exit code into 1.
  for (int k = 0; k < g_npkgs; k++)
    if (g_pkgs[k].dirty && save(&g_pkgs[k]) != 0) rc = 1;
  return rc < 0 ? 255 : rc;
}
