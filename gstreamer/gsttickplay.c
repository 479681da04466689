/* The GStreamer plugin "tickplay": a type finder for songs (audio/x-tickplay-song) and the
 * decoder element tickplaydec, which takes a whole song on its sink pad and plays it through
 * libtickplay as 48 kHz interleaved stereo F32LE on its source pad.
 *
 * Threads: the song is rendered by a task on the source pad; a seek stops the task (under
 * the source pad's stream lock, which the task holds while it pushes) before it moves the
 * song. A buffer refused as not linked by a pad downstream of ours waits for a link there
 * (its reconfigure event) rather than stopping the stream. Every call on the song is made
 * under `song_lock`, never held while pushing, so that queries answer while a buffer waits
 * downstream. Property changes are kept under the object lock and passed on to the song
 * under `song_lock`. */
#include <gst/gst.h>
#include <string.h>

#include <tickplay/tickplay.h>

/* GST_PLUGIN_DEFINE names the package; the build gives its version. */
#define PACKAGE "tickplay"
#ifndef PACKAGE_VERSION
#define PACKAGE_VERSION "0.1.0"
#endif

GST_DEBUG_CATEGORY_STATIC(tickplay_debug);
#define GST_CAT_DEFAULT tickplay_debug

#define SONG_CAPS "audio/x-tickplay-song"
#define RAW_CAPS                                                                               \
    "audio/x-raw, format=(string)F32LE, rate=(int)48000, channels=(int)2, "                   \
    "layout=(string)interleaved"

/* Frames in one buffer pushed: about 43 ms. */
#define BUFFER_FRAMES 2048

/* The property defaults: a song ends as the program's default file render ends. */
#define DEFAULT_LOOPS 2
#define DEFAULT_FADE 10.0
#define DEFAULT_DECLICK 0.0
#define DEFAULT_GAIN 0.0

#define GST_TYPE_TICKPLAY_DEC (gst_tickplay_dec_get_type())
G_DECLARE_FINAL_TYPE(GstTickplayDec, gst_tickplay_dec, GST, TICKPLAY_DEC, GstElement)

struct _GstTickplayDec {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;

    /* The properties as set (object lock); `settings_changed` tells the task to pass them on. */
    gint loops;
    gdouble fade, declick, gain;
    gchar* data_dir;
    gboolean settings_changed;

    /* The stream (source pad's stream lock, or before the task starts). */
    GByteArray* data;  /* the song's bytes collected in push mode */
    GMutex song_lock;
    tickplay_song* song; /* set and cleared under song_lock too */
    gboolean failed;   /* the song was refused: an error was posted */
    gboolean need_start; /* stream-start, caps and tags not yet pushed */
    gboolean need_segment;
    GstSegment segment; /* TIME */
    guint32 seqnum;
    /* A buffer refused as not linked while the source pad had a peer: a bin (decodebin) may
     * link its ghost pad only after we went to PAUSED and our task began. It is pushed again
     * when a link downstream sends a reconfigure event. `waiting` (object lock) says the task
     * is paused for it. */
    GstBuffer* unlinked;
    gboolean waiting;
};

G_DEFINE_TYPE(GstTickplayDec, gst_tickplay_dec, GST_TYPE_ELEMENT)

enum { PROP_0, PROP_LOOPS, PROP_FADE, PROP_DECLICK, PROP_GAIN, PROP_DATA_DIR };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SONG_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(RAW_CAPS));

/* ---- Frames and times ------------------------------------------------------------------ */

/* Frame n starts at floor(n * 10^9 / 48000) ns; the frame of a time is the first one that
 * starts at or after it, so that frame -> time -> frame gives the frame back. */
static GstClockTime time_of_frame(gint64 frame) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, TICKPLAY_SAMPLE_RATE);
}

static gint64 frame_of_time(GstClockTime time) {
    return (gint64)gst_util_uint64_scale_int_ceil(time, TICKPLAY_SAMPLE_RATE, GST_SECOND);
}

/* ---- Type finding ---------------------------------------------------------------------- */

static gboolean is_blank(guint8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* A text song, told as the program tells it: no NUL byte, and the first word after blanks
 * and '#' comment lines is a directive of the text form. Looks at the first 4 KiB. Nearly
 * certain: above the plain-text finder, which would otherwise claim it. */
static void text_type_find(GstTypeFind* tf, gpointer user_data) {
    static const char* const directives[] = {"wait",    "tempo",   "loop",       "ignored",
                                              "trailing", "title",  "artist",     "comment",
                                              "track",   "instrument", "fine-tune", "mode"};
    guint64 length = gst_type_find_get_length(tf);
    guint size = 4096;
    const guint8* data = NULL;
    (void)user_data;
    if (length > 0 && length < size) size = (guint)length;
    while (size > 0 && (data = gst_type_find_peek(tf, 0, size)) == NULL) size /= 2;
    if (data == NULL) return;
    if (memchr(data, 0, size) != NULL) return;
    guint i = 0;
    for (;;) {
        while (i < size && is_blank(data[i])) ++i;
        if (i == size) return;
        if (data[i] != '#') break;
        while (i < size && data[i] != '\n') ++i;
    }
    guint end = i;
    while (end < size && !is_blank(data[end])) ++end;
    if (end == size && (guint64)size != length) return; /* the word goes on past what we see */
    for (guint d = 0; d < G_N_ELEMENTS(directives); ++d) {
        if (strlen(directives[d]) == end - i && memcmp(data + i, directives[d], end - i) == 0) {
            gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_NEARLY_CERTAIN, SONG_CAPS);
            return;
        }
    }
}

/* A binary song has no magic number: only its size tells. A file exactly as long as its
 * 16 note counts say (114 bytes of headers and 8 bytes a note) is very likely one; others are
 * found by their .song extension (the extension-only type finder below). */
static void binary_type_find(GstTypeFind* tf, gpointer user_data) {
    guint64 length = gst_type_find_get_length(tf);
    const guint8* data = gst_type_find_peek(tf, 0, 114);
    (void)user_data;
    if (data == NULL || length < 114) return;
    guint64 notes = 0;
    for (int t = 0; t < TICKPLAY_TRACK_COUNT; ++t) {
        const guint8* count = data + 18 + 6 * t + 4;
        notes += (guint64)count[0] | (guint64)count[1] << 8;
    }
    if (notes > 0 && length == 114 + 8 * notes)
        gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_LIKELY, SONG_CAPS);
}

/* ---- Properties ------------------------------------------------------------------------ */

static void gst_tickplay_dec_set_property(GObject* object, guint id, const GValue* value,
                                          GParamSpec* pspec) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(object);
    GST_OBJECT_LOCK(dec);
    switch (id) {
        case PROP_LOOPS: dec->loops = g_value_get_int(value); break;
        case PROP_FADE: dec->fade = g_value_get_double(value); break;
        case PROP_DECLICK: dec->declick = g_value_get_double(value); break;
        case PROP_GAIN: dec->gain = g_value_get_double(value); break;
        case PROP_DATA_DIR:
            g_free(dec->data_dir);
            dec->data_dir = g_value_dup_string(value);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    dec->settings_changed = TRUE;
    GST_OBJECT_UNLOCK(dec);
}

static void gst_tickplay_dec_get_property(GObject* object, guint id, GValue* value,
                                          GParamSpec* pspec) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(object);
    GST_OBJECT_LOCK(dec);
    switch (id) {
        case PROP_LOOPS: g_value_set_int(value, dec->loops); break;
        case PROP_FADE: g_value_set_double(value, dec->fade); break;
        case PROP_DECLICK: g_value_set_double(value, dec->declick); break;
        case PROP_GAIN: g_value_set_double(value, dec->gain); break;
        case PROP_DATA_DIR: g_value_set_string(value, dec->data_dir); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(dec);
}

/* Passes the properties on to the song when they changed (song_lock held). The ranges of
 * the properties are the library's, so no setter fails. A change of loops or fade changes
 * the length: the application hears of it. */
static void apply_settings(GstTickplayDec* dec) {
    GST_OBJECT_LOCK(dec);
    gboolean changed = dec->settings_changed;
    int loops = dec->loops;
    double fade = dec->fade, declick = dec->declick, gain = dec->gain;
    dec->settings_changed = FALSE;
    GST_OBJECT_UNLOCK(dec);
    if (!changed || dec->song == NULL) return;
    gint64 length = tickplay_song_length(dec->song);
    tickplay_song_set_loops(dec->song, loops);
    tickplay_song_set_fade(dec->song, fade);
    tickplay_song_set_gain(dec->song, gain);
    if (tickplay_song_declick(dec->song) != declick) tickplay_song_set_declick(dec->song, declick);
    if (tickplay_song_length(dec->song) != length)
        gst_element_post_message(GST_ELEMENT(dec),
                                 gst_message_new_duration_changed(GST_OBJECT(dec)));
}

/* ---- Opening the song ------------------------------------------------------------------ */

/* The name of the file upstream reads, without its folder; NULL when upstream has no URI or
 * reads a file descriptor (fdsrc). */
static gchar* upstream_file_name(GstTickplayDec* dec) {
    GstQuery* query = gst_query_new_uri();
    gchar* name = NULL;
    if (gst_pad_peer_query(dec->sinkpad, query)) {
        gchar* uri = NULL;
        gst_query_parse_uri(query, &uri);
        if (uri != NULL) {
            gchar* path = g_filename_from_uri(uri, NULL, NULL);
            gchar* scheme = g_uri_parse_scheme(uri);
            /* fd://N names a file descriptor, not a file: its number is no name. */
            gboolean descriptor = scheme != NULL && g_ascii_strcasecmp(scheme, "fd") == 0;
            g_free(scheme);
            if (path == NULL && !descriptor) {
                const char* slash = strrchr(uri, '/');
                path = g_uri_unescape_string(slash ? slash + 1 : uri, NULL);
            }
            if (path != NULL) name = g_path_get_basename(path);
            g_free(path);
            g_free(uri);
        }
    }
    gst_query_unref(query);
    return name;
}

/* The tags: the title (the text form's, else the file name), artist and comment when the
 * text form gives them, the codec, and the tracks' names as extended comments
 * "track-N=NAME". */
static GstTagList* song_tags(GstTickplayDec* dec, const gchar* file_name) {
    GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "tickplay 16-track song", NULL);
    const char* title = tickplay_song_title(dec->song);
    if (title == NULL) title = file_name;
    if (title != NULL) gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_TITLE, title, NULL);
    const char* artist = tickplay_song_artist(dec->song);
    if (artist != NULL) gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_ARTIST, artist, NULL);
    const char* comment = tickplay_song_comment(dec->song);
    if (comment != NULL)
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_COMMENT, comment, NULL);
    for (int t = 0; t < TICKPLAY_TRACK_COUNT; ++t) {
        const char* name = tickplay_song_track_name(dec->song, t);
        if (name == NULL) continue;
        gchar* entry = g_strdup_printf("track-%d=%s", t, name);
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_EXTENDED_COMMENT, entry, NULL);
        g_free(entry);
    }
    return tags;
}

/* Opens the song from the collected bytes. On failure posts an error with the library's
 * message (naming the file instead of "<memory>" when upstream knows it) and returns FALSE. */
static gboolean open_song(GstTickplayDec* dec, GByteArray* bytes, GstTagList** tags) {
    char error[1024] = "";
    GST_OBJECT_LOCK(dec);
    gchar* data_dir = g_strdup(dec->data_dir);
    dec->settings_changed = TRUE;
    GST_OBJECT_UNLOCK(dec);
    gchar* file_name = upstream_file_name(dec);

    tickplay_instruments* instruments = tickplay_instruments_load(data_dir, error, sizeof error);
    g_free(data_dir);
    if (instruments == NULL) {
        GST_ELEMENT_ERROR(dec, RESOURCE, NOT_FOUND, ("%s", error), (NULL));
        g_free(file_name);
        return FALSE;
    }
    const char* warnings = tickplay_instruments_warnings(instruments);
    if (warnings != NULL && warnings[0] != '\0')
        GST_ELEMENT_WARNING(dec, RESOURCE, READ, ("%s", warnings), (NULL));
    tickplay_song* song = tickplay_song_open_memory(instruments, bytes->data, bytes->len, error,
                                                    sizeof error);
    tickplay_instruments_free(instruments);
    if (song == NULL) {
        const char* unnamed = "<memory>";
        if (file_name != NULL && strncmp(error, unnamed, strlen(unnamed)) == 0)
            GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("%s%s", file_name, error + strlen(unnamed)),
                              (NULL));
        else
            GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("%s", error), (NULL));
        g_free(file_name);
        return FALSE;
    }
    /* Any file of 114 bytes or more reads as a song; one whose loop end lies hours in is no
     * song (a text, say), and a render of it with an end would run for ages. The player
     * refuses to render it too. loops=0 plays it for ever all the same. */
    GST_OBJECT_LOCK(dec);
    int loops = dec->loops;
    GST_OBJECT_UNLOCK(dec);
    const double longest_ms = 2.0 * 3600 * 1000;
    int64_t loop_end = tickplay_song_loop_end(song);
    if (loops > 0 && loop_end > 0 &&
        (double)loop_end * tickplay_song_tick_length(song) > longest_ms) {
        GST_ELEMENT_ERROR(dec, STREAM, DECODE,
                          ("%s: its loop end, tick %" G_GINT64_FORMAT ", lies beyond 2 hours, the "
                           "usual sign of a file that is not a song (loops=0 plays it anyway)",
                           file_name != NULL ? file_name : "<memory>", (gint64)loop_end),
                          (NULL));
        tickplay_song_free(song);
        g_free(file_name);
        return FALSE;
    }
    g_mutex_lock(&dec->song_lock);
    dec->song = song;
    apply_settings(dec);
    *tags = song_tags(dec, file_name);
    g_mutex_unlock(&dec->song_lock);
    g_free(file_name);
    return TRUE;
}

/* Pull mode: the whole of upstream, read in pieces until its end. */
static GstFlowReturn pull_song(GstTickplayDec* dec, GByteArray* bytes) {
    for (;;) {
        GstBuffer* buffer = NULL;
        GstFlowReturn ret = gst_pad_pull_range(dec->sinkpad, bytes->len, 1 << 16, &buffer);
        if (ret == GST_FLOW_EOS) return GST_FLOW_OK;
        if (ret != GST_FLOW_OK) return ret;
        GstMapInfo map;
        gsize size = gst_buffer_get_size(buffer);
        if (size > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            g_byte_array_append(bytes, map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_buffer_unref(buffer);
        if (size == 0) return GST_FLOW_OK;
    }
}

/* ---- The render task ------------------------------------------------------------------- */

static void push_eos(GstTickplayDec* dec) {
    GstEvent* eos = gst_event_new_eos();
    if (dec->seqnum) gst_event_set_seqnum(eos, dec->seqnum);
    gst_pad_push_event(dec->srcpad, eos);
}

static void gst_tickplay_dec_loop(GstPad* pad) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(GST_PAD_PARENT(pad));
    GstFlowReturn ret = GST_FLOW_OK;

    if (dec->song == NULL && !dec->failed) {
        GstTagList* tags = NULL;
        if (GST_PAD_MODE(dec->sinkpad) == GST_PAD_MODE_PULL) {
            GByteArray* bytes = g_byte_array_new();
            ret = pull_song(dec, bytes);
            if (ret == GST_FLOW_OK && !open_song(dec, bytes, &tags)) dec->failed = TRUE;
            g_byte_array_unref(bytes);
            if (ret != GST_FLOW_OK) goto pause;
        } else if (!open_song(dec, dec->data, &tags)) {
            dec->failed = TRUE;
        }
        g_byte_array_set_size(dec->data, 0);
        if (!dec->failed) {
            gchar* stream_id = gst_pad_create_stream_id(pad, GST_ELEMENT(dec), NULL);
            gst_pad_push_event(pad, gst_event_new_stream_start(stream_id));
            g_free(stream_id);
            GstCaps* caps = gst_static_pad_template_get_caps(&src_template);
            gst_pad_push_event(pad, gst_event_new_caps(caps));
            gst_caps_unref(caps);
            gst_pad_push_event(pad, gst_event_new_tag(tags));
        }
    }
    if (dec->failed) {
        ret = GST_FLOW_ERROR;
        goto pause;
    }
    if (dec->need_segment) {
        GstEvent* segment = gst_event_new_segment(&dec->segment);
        if (dec->seqnum) gst_event_set_seqnum(segment, dec->seqnum);
        gst_pad_push_event(pad, segment);
        dec->need_segment = FALSE;
    }

    GstBuffer* buffer = dec->unlinked;
    if (buffer != NULL) {
        dec->unlinked = NULL;
        goto push;
    }

    g_mutex_lock(&dec->song_lock);
    apply_settings(dec);
    gint64 position = tickplay_song_position(dec->song);
    gsize frames = BUFFER_FRAMES;
    if (GST_CLOCK_TIME_IS_VALID(dec->segment.stop)) {
        gint64 stop = frame_of_time(dec->segment.stop);
        if (stop - position < (gint64)frames) frames = position < stop ? (gsize)(stop - position) : 0;
    }
    buffer = gst_buffer_new_allocate(NULL, frames * 2 * sizeof(float), NULL);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    gsize got = frames > 0 ? tickplay_song_render(dec->song, (float*)map.data, frames) : 0;
    gst_buffer_unmap(buffer, &map);
    g_mutex_unlock(&dec->song_lock);
    if (got == 0) {
        gst_buffer_unref(buffer);
        ret = GST_FLOW_EOS;
        goto pause;
    }
    gst_buffer_set_size(buffer, got * 2 * sizeof(float));
    GST_BUFFER_OFFSET(buffer) = (guint64)position;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)position + got;
    GST_BUFFER_PTS(buffer) = time_of_frame(position);
    GST_BUFFER_DURATION(buffer) = time_of_frame(position + (gint64)got) - time_of_frame(position);
    if (position == frame_of_time(dec->segment.start))
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    dec->segment.position = time_of_frame(position + (gint64)got);
push:
    ret = gst_pad_push(pad, gst_buffer_ref(buffer));
    if (ret == GST_FLOW_NOT_LINKED && gst_pad_is_linked(pad)) {
        /* Our peer is there but a pad further down is not linked yet: keep the buffer and
         * wait for the link, unless it was made while we pushed (its flag is then set). */
        dec->unlinked = buffer;
        GST_OBJECT_LOCK(dec);
        if (!gst_pad_check_reconfigure(pad)) {
            GST_DEBUG_OBJECT(dec, "not linked downstream: waiting for a link");
            dec->waiting = TRUE;
            gst_pad_pause_task(pad);
        }
        GST_OBJECT_UNLOCK(dec);
        return;
    }
    gst_buffer_unref(buffer);
    if (ret != GST_FLOW_OK) goto pause;
    return;

pause:
    GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(pad);
    if (ret == GST_FLOW_EOS) {
        push_eos(dec);
    } else if (dec->failed) {
        /* A refused song has posted its own error, and no stream was started: an EOS here
         * would only let the sink preroll on it, and gst-launch could then wait for PLAYING
         * with the error unanswered. */
    } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(dec, ret);
        push_eos(dec);
    }
}

static void reset_stream(GstTickplayDec* dec) {
    g_mutex_lock(&dec->song_lock);
    tickplay_song_free(dec->song);
    dec->song = NULL;
    g_mutex_unlock(&dec->song_lock);
    dec->failed = FALSE;
    gst_clear_buffer(&dec->unlinked);
    GST_OBJECT_LOCK(dec);
    dec->waiting = FALSE;
    GST_OBJECT_UNLOCK(dec);
    g_byte_array_set_size(dec->data, 0);
    gst_segment_init(&dec->segment, GST_FORMAT_TIME);
    dec->need_segment = TRUE;
    dec->seqnum = 0;
}

/* ---- Seeking and queries --------------------------------------------------------------- */

static gboolean do_seek(GstTickplayDec* dec, GstEvent* event) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (rate != 1.0 || !(flags & GST_SEEK_FLAG_FLUSH) ||
        (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) {
        GST_DEBUG_OBJECT(dec, "only flushing seeks at the normal rate in TIME or DEFAULT");
        return FALSE;
    }
    if (format == GST_FORMAT_DEFAULT) {
        if (start_type != GST_SEEK_TYPE_NONE && start >= 0) start = (gint64)time_of_frame(start);
        if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = (gint64)time_of_frame(stop);
    }
    guint32 seqnum = gst_event_get_seqnum(event);

    GstEvent* flush = gst_event_new_flush_start();
    gst_event_set_seqnum(flush, seqnum);
    gst_pad_push_event(dec->srcpad, flush);
    gst_pad_pause_task(dec->srcpad);
    GST_PAD_STREAM_LOCK(dec->srcpad);

    gboolean done = FALSE;
    g_mutex_lock(&dec->song_lock);
    if (dec->song != NULL) {
        apply_settings(dec);
        gint64 length = tickplay_song_length(dec->song);
        dec->segment.duration = length >= 0 ? time_of_frame(length) : GST_CLOCK_TIME_NONE;
        gboolean update;
        done = gst_segment_do_seek(&dec->segment, rate, GST_FORMAT_TIME, flags, start_type,
                                   (guint64)start, stop_type, (guint64)stop, &update);
    }
    if (done) {
        gint64 frame = frame_of_time(dec->segment.start);
        tickplay_song_seek(dec->song, frame);
        dec->segment.start = dec->segment.time = dec->segment.position = time_of_frame(frame);
        dec->need_segment = TRUE;
        dec->seqnum = seqnum;
    }
    /* The flush drops what was waiting for a link; the task starts again below. */
    gst_clear_buffer(&dec->unlinked);
    GST_OBJECT_LOCK(dec);
    dec->waiting = FALSE;
    GST_OBJECT_UNLOCK(dec);
    gboolean opened = dec->song != NULL;
    g_mutex_unlock(&dec->song_lock);
    flush = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush, seqnum);
    gst_pad_push_event(dec->srcpad, flush);
    if (opened)
        gst_pad_start_task(dec->srcpad, (GstTaskFunction)gst_tickplay_dec_loop, dec->srcpad,
                           NULL);
    GST_PAD_STREAM_UNLOCK(dec->srcpad);
    return done;
}

static gboolean gst_tickplay_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        gboolean done = do_seek(dec, event);
        gst_event_unref(event);
        return done;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) {
        /* A link downstream: a buffer refused as not linked goes again. */
        GST_OBJECT_LOCK(dec);
        if (dec->waiting) {
            dec->waiting = FALSE;
            gst_pad_start_task(dec->srcpad, (GstTaskFunction)gst_tickplay_dec_loop,
                               dec->srcpad, NULL);
        }
        GST_OBJECT_UNLOCK(dec);
        gst_event_unref(event);
        return TRUE;
    }
    /* Nothing goes upstream: upstream only ever gives the song's bytes. */
    (void)pad;
    gst_event_unref(event);
    return FALSE;
}

/* The song's length in frames with the current settings, or -1 (endless, or not yet
 * opened); its position into `position` (-1 when not opened). */
static gint64 song_length(GstTickplayDec* dec, gint64* position, gboolean* opened) {
    gint64 length = -1;
    g_mutex_lock(&dec->song_lock);
    if (dec->song != NULL) {
        apply_settings(dec);
        length = tickplay_song_length(dec->song);
        if (position != NULL) *position = tickplay_song_position(dec->song);
    }
    if (opened != NULL) *opened = dec->song != NULL;
    g_mutex_unlock(&dec->song_lock);
    return length;
}

static gboolean gst_tickplay_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(parent);
    GstFormat format;
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            gst_query_parse_duration(query, &format, NULL);
            if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
            gint64 length = song_length(dec, NULL, NULL);
            if (length < 0) return FALSE;
            gst_query_set_duration(query, format,
                                   format == GST_FORMAT_TIME ? (gint64)time_of_frame(length)
                                                             : length);
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            gst_query_parse_position(query, &format, NULL);
            if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
            gint64 position = -1;
            song_length(dec, &position, NULL);
            if (position < 0) return FALSE;
            gst_query_set_position(query, format,
                                   format == GST_FORMAT_TIME ? (gint64)time_of_frame(position)
                                                             : position);
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
            if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
            gboolean seekable;
            gint64 length = song_length(dec, NULL, &seekable);
            gint64 end = length < 0 ? -1
                         : format == GST_FORMAT_TIME ? (gint64)time_of_frame(length)
                                                     : length;
            gst_query_set_seeking(query, format, seekable, 0, end);
            return TRUE;
        }
        default: return gst_pad_query_default(pad, parent, query);
    }
}

/* ---- The sink pad ---------------------------------------------------------------------- */

static GstFlowReturn gst_tickplay_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(parent);
    GstMapInfo map;
    (void)pad;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        g_byte_array_append(dec->data, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

/* Push mode: the bytes come until EOS, which starts the task. Upstream's other events
 * (its stream start, caps, byte segments, flushes) are its own: the source pad makes its own
 * stream. */
static gboolean gst_tickplay_dec_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(parent);
    (void)pad;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS:
            gst_event_unref(event);
            return gst_pad_start_task(dec->srcpad, (GstTaskFunction)gst_tickplay_dec_loop,
                                      dec->srcpad, NULL);
        default: gst_event_unref(event); return TRUE;
    }
}

static gboolean gst_tickplay_dec_sink_activate(GstPad* pad, GstObject* parent) {
    GstQuery* query = gst_query_new_scheduling();
    gboolean pull = FALSE;
    (void)parent;
    if (gst_pad_peer_query(pad, query))
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

/* Pull mode starts the task at once; both modes stop it when the pad goes down. */
static gboolean gst_tickplay_dec_sink_activate_mode(GstPad* pad, GstObject* parent,
                                                    GstPadMode mode, gboolean active) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(parent);
    (void)pad;
    if (!active) return gst_pad_stop_task(dec->srcpad);
    if (mode == GST_PAD_MODE_PULL)
        return gst_pad_start_task(dec->srcpad, (GstTaskFunction)gst_tickplay_dec_loop,
                                  dec->srcpad, NULL);
    return TRUE;
}

/* ---- The element ----------------------------------------------------------------------- */

static GstStateChangeReturn gst_tickplay_dec_change_state(GstElement* element,
                                                          GstStateChange transition) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset_stream(dec);
    GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_tickplay_dec_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset_stream(dec);
    return ret;
}

static void gst_tickplay_dec_finalize(GObject* object) {
    GstTickplayDec* dec = GST_TICKPLAY_DEC(object);
    tickplay_song_free(dec->song);
    gst_clear_buffer(&dec->unlinked);
    g_mutex_clear(&dec->song_lock);
    g_byte_array_unref(dec->data);
    g_free(dec->data_dir);
    G_OBJECT_CLASS(gst_tickplay_dec_parent_class)->finalize(object);
}

static void gst_tickplay_dec_class_init(GstTickplayDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = gst_tickplay_dec_set_property;
    object_class->get_property = gst_tickplay_dec_get_property;
    object_class->finalize = gst_tickplay_dec_finalize;
    element_class->change_state = gst_tickplay_dec_change_state;

    const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
    g_object_class_install_property(
        object_class, PROP_LOOPS,
        g_param_spec_int("loops", "Loops",
                         "End at the loop end when about to jump back for the loops-th time "
                         "(1 plays the song once); 0 plays for ever, with no duration",
                         0, G_MAXINT, DEFAULT_LOOPS, flags));
    g_object_class_install_property(
        object_class, PROP_FADE,
        g_param_spec_double("fade", "Fade",
                            "Seconds of fade-out played on after the end (0: none)", 0.0,
                            3600.0, DEFAULT_FADE, flags));
    g_object_class_install_property(
        object_class, PROP_DECLICK,
        g_param_spec_double("declick", "De-click",
                            "Milliseconds over which note ends and changes are ramped (0: off)",
                            0.0, 20.0, DEFAULT_DECLICK, flags));
    g_object_class_install_property(
        object_class, PROP_GAIN,
        g_param_spec_double("gain", "Gain", "Gain in decibels applied to every sample", -60.0,
                            24.0, DEFAULT_GAIN, flags));
    g_object_class_install_property(
        object_class, PROP_DATA_DIR,
        g_param_spec_string("data-dir", "Data folder",
                            "Folder of the instrument data (NULL: the installed data, or a "
                            "data folder in the working directory)",
                            NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "tickplay song decoder", "Codec/Decoder/Audio",
        "Plays 16-track tracker songs (binary or text form) through libtickplay",
        "tickplay developers <tickplay@users.noreply.example>");
}

static void gst_tickplay_dec_init(GstTickplayDec* dec) {
    dec->loops = DEFAULT_LOOPS;
    dec->fade = DEFAULT_FADE;
    dec->declick = DEFAULT_DECLICK;
    dec->gain = DEFAULT_GAIN;
    dec->data = g_byte_array_new();
    g_mutex_init(&dec->song_lock);
    gst_segment_init(&dec->segment, GST_FORMAT_TIME);
    dec->need_segment = TRUE;

    dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(dec->sinkpad, gst_tickplay_dec_sink_activate);
    gst_pad_set_activatemode_function(dec->sinkpad, gst_tickplay_dec_sink_activate_mode);
    gst_pad_set_chain_function(dec->sinkpad, gst_tickplay_dec_chain);
    gst_pad_set_event_function(dec->sinkpad, gst_tickplay_dec_sink_event);
    gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);

    dec->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(dec->srcpad, gst_tickplay_dec_src_event);
    gst_pad_set_query_function(dec->srcpad, gst_tickplay_dec_src_query);
    gst_pad_use_fixed_caps(dec->srcpad);
    gst_element_add_pad(GST_ELEMENT(dec), dec->srcpad);
}

/* ---- The plugin ------------------------------------------------------------------------ */

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(tickplay_debug, "tickplay", 0, "tickplay song decoder");
    GstCaps* caps = gst_caps_from_string(SONG_CAPS);
    gboolean ok =
        gst_type_find_register(plugin, "tickplay-song-text", GST_RANK_PRIMARY, text_type_find,
                               "txt,song", caps, NULL, NULL) &&
        gst_type_find_register(plugin, "tickplay-song", GST_RANK_PRIMARY, binary_type_find,
                               "song", caps, NULL, NULL) &&
        gst_type_find_register(plugin, "tickplay-song-extension", GST_RANK_MARGINAL, NULL,
                               "song", caps, NULL, NULL) &&
        gst_element_register(plugin, "tickplaydec", GST_RANK_PRIMARY, GST_TYPE_TICKPLAY_DEC);
    gst_caps_unref(caps);
    return ok;
}

/* The macro leaves the descriptor's padding to be zeroed. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tickplay,
                  "Plays 16-track tracker songs through libtickplay", plugin_init, PACKAGE_VERSION,
                  "MIT", "tickplay", "https://tickplay.invalid/")
#pragma GCC diagnostic pop
