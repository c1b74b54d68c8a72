/* Preloaded into Qtractor by tests/formats/check-qtractor-window.sh: an ALSA
   sequencer with no other clients and no events (this machine has no sound
   devices, and Qtractor will not start its engine without a sequencer; only
   the calls that take a sequencer handle, the info records are ALSA's own),
   and jack_client_open under the name in LUNAVIRE_JACK_CLIENT (JACK2 names a
   client's socket by its name alone, so each run needs its own). No ALSA or
   JACK headers needed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* next_port starts at 0 from calloc. The pipe gives a real descriptor for poll but nothing is ever
   written to it. */
typedef struct { int pipe[2]; int next_port; } sequencer; /* the pipe's read end never wakes a poll */

/* The record's layout is opaque here, so its size comes from ALSA's own sizeof function, found at
   run time. If that function is not found the record is left untouched. */
static void clear_record (void *record, const char *sizeof_name)
{
    size_t (*size) (void) = (size_t (*) (void)) dlsym (RTLD_DEFAULT, sizeof_name);
    if (size != NULL)
        memset (record, 0, size());
}

/* name, streams and mode are ignored. If pipe fails, the allocation is freed and -ENOMEM is
   returned, the same result as a failed calloc. */
int snd_seq_open (sequencer **seq, const char *name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    sequencer *s = calloc (1, sizeof *s);
    if (s == NULL || pipe (s->pipe) != 0) { free (s); return -ENOMEM; }
    *seq = s;
    return 0;
}
/* A null sequencer is accepted and returns 0. */
int snd_seq_close (sequencer *s) { if (s) { close (s->pipe[0]); close (s->pipe[1]); free (s); } return 0; }
int snd_seq_client_id (sequencer *s) { (void) s; return 128; }
int snd_seq_set_client_name (sequencer *s, const char *n) { (void) s; (void) n; return 0; }
int snd_seq_alloc_queue (sequencer *s) { (void) s; return 0; }
int snd_seq_free_queue (sequencer *s, int q) { (void) s; (void) q; return 0; }
int snd_seq_control_queue (sequencer *s, int q, int t, int v, void *e) { (void) s; (void) q; (void) t; (void) v; (void) e; return 0; }
/* Ports are numbered 0, 1, 2… in creation order; deleted numbers are not reused. */
int snd_seq_create_simple_port (sequencer *s, const char *n, unsigned c, unsigned t) { (void) n; (void) c; (void) t; return s->next_port++; }
int snd_seq_delete_simple_port (sequencer *s, int p) { (void) s; (void) p; return 0; }
int snd_seq_drain_output (sequencer *s) { (void) s; return 0; }
int snd_seq_drop_input (sequencer *s) { (void) s; return 0; }
int snd_seq_drop_output (sequencer *s) { (void) s; return 0; }
/* Returns -EAGAIN with a null event, the answer for no pending input, so readers never receive an
   event. */
int snd_seq_event_input (sequencer *s, void **e) { (void) s; *e = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (sequencer *s, int f) { (void) s; (void) f; return 0; }
int snd_seq_event_output (sequencer *s, void *e) { (void) s; (void) e; return 0; }
int snd_seq_event_output_direct (sequencer *s, void *e) { (void) s; (void) e; return 0; }
/* Every client and port lookup fails with -ENOENT, so nothing else is ever found. */
int snd_seq_get_any_client_info (sequencer *s, int c, void *i) { (void) s; (void) c; (void) i; return -ENOENT; }
int snd_seq_get_any_port_info (sequencer *s, int c, int p, void *i) { (void) s; (void) c; (void) p; (void) i; return -ENOENT; }
/* Success with an all-zero record, for callers that read fields back. */
int snd_seq_get_port_info (sequencer *s, int p, void *i) { (void) s; (void) p; clear_record (i, "snd_seq_port_info_sizeof"); return 0; }
int snd_seq_set_port_info (sequencer *s, int p, void *i) { (void) s; (void) p; (void) i; return 0; }
int snd_seq_get_queue_status (sequencer *s, int q, void *st) { (void) s; (void) q; clear_record (st, "snd_seq_queue_status_sizeof"); return 0; }
int snd_seq_get_queue_tempo (sequencer *s, int q, void *t) { (void) s; (void) q; clear_record (t, "snd_seq_queue_tempo_sizeof"); return 0; }
int snd_seq_set_queue_tempo (sequencer *s, int q, void *t) { (void) s; (void) q; (void) t; return 0; }
int snd_seq_set_queue_timer (sequencer *s, int q, void *t) { (void) s; (void) q; (void) t; return 0; }
int snd_seq_poll_descriptors_count (sequencer *s, short events) { (void) s; (void) events; return 1; }
/* Reports the pipe's read end as the only descriptor; with no space it fills nothing and returns
   0. */
int snd_seq_poll_descriptors (sequencer *s, struct pollfd *p, unsigned int space, short events)
{
    if (space < 1) return 0;
    p->fd = s->pipe[0]; p->events = events; p->revents = 0;
    return 1;
}
/* An immediate -ENOENT ends each enumeration before its first entry. */
int snd_seq_query_next_client (sequencer *s, void *i) { (void) s; (void) i; return -ENOENT; }
int snd_seq_query_next_port (sequencer *s, void *i) { (void) s; (void) i; return -ENOENT; }
int snd_seq_query_port_subscribers (sequencer *s, void *q) { (void) s; (void) q; return -ENOENT; }
int snd_seq_remove_events (sequencer *s, void *r) { (void) s; (void) r; return 0; }
int snd_seq_subscribe_port (sequencer *s, void *p) { (void) s; (void) p; return 0; }
int snd_seq_unsubscribe_port (sequencer *s, void *p) { (void) s; (void) p; return 0; }

/* jack_options_t bits that bring an argument, in the order JACK reads them. */
enum { JackServerName = 0x04, JackLoadName = 0x08, JackLoadInit = 0x10, JackSessionID = 0x20 };

/* Gathers the variadic arguments in the order the option bits ask for them. For example,
   JackServerName plus JackSessionID gives arg[0] as the server name and arg[1] as the session id.
   All four slots are forwarded, and the callee reads only the ones its options request. */
void *jack_client_open (const char *name, int options, int *status, ...)
{
    const char *arg[4] = { NULL, NULL, NULL, NULL };
    int n = 0;
    va_list ap;
    va_start (ap, status);
    if (options & JackServerName) arg[n++] = va_arg (ap, const char *);
    if (options & JackLoadName) arg[n++] = va_arg (ap, const char *);
    if (options & JackLoadInit) arg[n++] = va_arg (ap, const char *);
    if (options & JackSessionID) arg[n++] = va_arg (ap, const char *);
    va_end (ap);
    /* RTLD_NEXT finds the next jack_client_open after this preloaded one; if there is none,
       opening fails with NULL. */
    void *(*open) (const char *, int, int *, ...) = (void *(*) (const char *, int, int *, ...)) dlsym (RTLD_NEXT, "jack_client_open");
    if (open == NULL) return NULL;
    const char *own = getenv ("LUNAVIRE_JACK_CLIENT");
    /* An unset or empty LUNAVIRE_JACK_CLIENT keeps the caller's name. */
    return open (own != NULL && *own != '\0' ? own : name, options, status, arg[0], arg[1], arg[2], arg[3]);
}
