#!/usr/bin/env python3
"""Every source a peer writes, converted to every target and through a few
long chains, and read back by ffprobe.

Sources are made at test time by Debian's ffmpeg and GStreamer (2 s clips,
176x144 at 25 Hz, tones at 48, 44.1 or 8 kHz; one encoder thread, so that
the bitstreams are the same on any machine) and one device stream by muxora
itself; each is converted by the built muxora tool to ps ts rtp mp4 avi asf
legacy, and a few through long chains. ps and ts are written with --plain,
so that peers read them; rtp and legacy, which no peer reads, are read back
by muxora itself into MP4 (into a plain transport stream where the source
holds MPEG audio, which our MP4 does not carry). Against the source, as
ffprobe decodes both:

  - video frames exact (less the frames the tool says the target cannot hold)
  - decoded audio, and the span of its time stamps, within 3 % or 100 ms
  - video span (first to last presentation time) within one frame interval
  - start offset of the audio against the video within 100 ms
  - presentation times, in the order the decoder gives the pictures, never
    backwards and never twice; decode times of video never backwards
  - the file's duration within 5 % or 250 ms
  - `ffmpeg -v error -i OUT -f null -` prints nothing (when it prints
    nothing for the source)

Each case comes out as one of
  clean    every check holds
  told     a stream (or some frames) left out, and the tool said so; the
           checks hold for what was carried
  refused  the tool wrote nothing and said why
  failing  anything else (the first failed checks are the reason)
and is compared with the expected-outcome table
tests/data/pair_matrix/expected_short.txt (expected_long.txt for the long
form). A line there is `SOURCE TARGETS OUTCOME NOTE`; the NOTE of a refused
or told case is a part of the tool's message that must appear; a NOTE that
begins with "open:" marks a known fault (the case is expected to come out as
listed until the fault is mended, and the table then needs the new outcome).
Any case whose outcome differs from the table fails the run.

Run by ctest as `pair_matrix` (release build only). By hand:

  python3 tests/formats/pair_matrix.py --tool build/release/tools/muxora
      prints the table and the counts; exit 1 on a difference from the
      expected table
  ... --write
      also writes the outcomes measured now into the expected table
      (notes of unchanged outcomes are kept; a new failing case gets
      "open: <reason>", to be replaced by the cause)
  ... --only ff_h264_aac.mp4 --keep DIR
      one source, its files kept in DIR
  MUXORA_MATRIX_LONG=1 (or --long)
      6 s clips, more sources (29.97 Hz, 352x288, slices) and six chains
      for every source
The table's "open:" notes name the cause (an issue's item where one owns
it); after a fix, --write takes the new outcomes, and the notes of rows
that changed want a look.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED_DIR = os.path.join(HERE, "..", "data", "pair_matrix")
TARGETS = ["ps", "ts", "rtp", "mp4", "avi", "asf", "legacy"]
# Targets no peer reads: read back by muxora itself.
OWN_READ = {"rtp", "legacy"}
SKIP = 77
FFMPEG = "ffmpeg -v error -y "
# One encoder thread: the same bitstream (slices, frame types) on any machine.
ONE_THREAD = "-threads 1 "

# ---------------------------------------------------------------- sources

def ffmpeg_sources(d):
    """(name, maker, command writing $OUT) of the ffmpeg sources; d seconds."""
    pic = f"-f lavfi -i testsrc=size=176x144:rate=25:duration={d}"
    tone48 = f"-f lavfi -i sine=frequency=440:sample_rate=48000:duration={d}"
    tone44 = f"-f lavfi -i sine=frequency=440:sample_rate=44100:duration={d}"
    tone8 = f"-f lavfi -i sine=frequency=440:sample_rate=8000:duration={d}"
    h264b = ONE_THREAD + "-pix_fmt yuv420p -c:v libx264 -profile:v high -bf 3 -g 25"
    h264 = ONE_THREAD + "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25"
    mpeg4 = ONE_THREAD + "-c:v mpeg4 -bf 2 -g 12"
    mpeg2 = ONE_THREAD + "-c:v mpeg2video -bf 2 -g 12"
    mjpeg = ONE_THREAD + "-c:v mjpeg -pix_fmt yuvj420p -q:v 5"
    ff = FFMPEG
    aac = "-c:a aac -b:a 64k"
    mp2 = "-c:a mp2 -b:a 128k"
    mp3 = "-c:a libmp3lame -b:a 64k"
    g711 = "-ar 8000 -ac 1 -c:a pcm_"
    return [
        ("ff_h264_b.264", ff + f"{pic} {h264b} -f h264 $OUT"),
        ("ff_h264_base.264", ff + f"{pic} {h264} -f h264 $OUT"),
        ("ff_mpeg4_b.m4v", ff + f"{pic} {mpeg4} -f m4v $OUT"),
        ("ff_mpeg2_b.m2v", ff + f"{pic} {mpeg2} -f mpeg2video $OUT"),
        ("ff_h264_aac.ts", ff + f"{pic} {tone48} {h264b} {aac} -f mpegts $OUT"),
        ("ff_h264_mp2.ts", ff + f"{pic} {tone48} {h264b} {mp2} -f mpegts $OUT"),
        ("ff_h264_mp3.ts", ff + f"{pic} {tone48} {h264} {mp3} -f mpegts $OUT"),
        ("ff_mpeg2_mp2.ts", ff + f"{pic} {tone48} {mpeg2} {mp2} -f mpegts $OUT"),
        ("ff_mpeg2_mp2.vob", ff + f"{pic} {tone48} {mpeg2} {mp2} -f vob $OUT"),
        ("ff_mpeg1_mp2.mpg", ff + f"{pic} {tone48} {ONE_THREAD}-c:v mpeg1video -bf 2 {mp2} -f mpeg $OUT"),
        ("ff_h264_aac.mp4", ff + f"{pic} {tone48} {h264b} {aac} -f mp4 $OUT"),
        ("ff_h264_mp3.mp4", ff + f"{pic} {tone48} {h264b} {mp3} -f mp4 $OUT"),
        ("ff_mpeg4_aac_mono.mp4", ff + f"{pic} {tone44} {mpeg4} {aac} -ac 1 -f mp4 $OUT"),
        ("ff_h264_ulaw.mov", ff + f"{pic} {tone8} {h264b} {g711}mulaw -f mov $OUT"),
        ("ff_mjpeg_alaw.mov", ff + f"{pic} {tone8} {mjpeg} {g711}alaw -f mov $OUT"),
        ("ff_mpeg4_mp3.avi", ff + f"{pic} {tone48} {mpeg4} {mp3} -f avi $OUT"),
        ("ff_h264_alaw.avi", ff + f"{pic} {tone8} {h264b} {g711}alaw -f avi $OUT"),
        ("ff_mjpeg_ulaw.avi", ff + f"{pic} {tone8} {mjpeg} {g711}mulaw -f avi $OUT"),
        ("ff_h264_aac.avi", ff + f"{pic} {tone48} {h264} {aac} -f avi $OUT"),
        ("ff_mpeg4_mp2.asf", ff + f"{pic} {tone48} {mpeg4} {mp2} -f asf $OUT"),
        ("ff_h264_alaw.asf", ff + f"{pic} {tone8} {h264b} {g711}alaw -f asf $OUT"),
        # A recording joined to itself (`cat a.ts a.ts`): its clock starts
        # again in the middle. What it holds is measured on $OUT.ref, the
        # two parts joined by ffmpeg's concat demuxer with one clock.
        ("ff_joined_h264_aac.ts",
         ff + f"{pic} {tone48} {h264b} {aac} -f mpegts $OUT.part && cat $OUT.part $OUT.part > $OUT && "
         "printf \"file '%s'\\n\" $OUT.part $OUT.part > $OUT.list && "
         + ff + "-f concat -safe 0 -i $OUT.list -c copy -f mpegts $OUT.ref"),
        # Length-prefixed H.264 with its avcC, as `-c copy` from an MP4 leaves it.
        ("ff_copy_h264_aac.asf",
         ff + f"{pic} {tone48} {h264b} {aac} -f mp4 $OUT.mp4 && " + ff + "-i $OUT.mp4 -c copy -f asf $OUT"),
    ]


def gst_sources(d):
    """(name, elements the pipeline needs, pipeline writing $OUT)."""
    frames = int(d * 25)
    pic = (f"videotestsrc num-buffers={frames} ! video/x-raw,width=176,height=144,framerate=25/1,"
           "format=I420")
    # 1764 samples a buffer: 40 ms at 44.1 kHz; 160: 20 ms at 8 kHz.
    tone44 = f"audiotestsrc num-buffers={frames} samplesperbuffer=1764 ! audio/x-raw,rate=44100,channels=2"
    tone8 = f"audiotestsrc num-buffers={frames * 2} samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1"
    x264 = "x264enc threads=1 bframes=2 key-int-max=25 ! h264parse"
    mpeg4 = "avenc_mpeg4 max-bframes=2 gop-size=12 ! mpeg4videoparse"

    def muxed(name, video, tone, audio, mux):
        elements = [e.split()[0] for e in (video, audio, mux)]
        return (name, elements, f"gst-launch-1.0 -q -e {pic} ! {video} ! {mux} name=m ! filesink location=$OUT "
                f"{tone} ! audioconvert ! {audio} ! m.")

    return [
        muxed("gst_h264_mp3.ts", x264, tone44, "lamemp3enc ! mpegaudioparse", "mpegtsmux"),
        muxed("gst_h264_mp3.mpg", x264, tone44, "lamemp3enc ! mpegaudioparse", "mpegpsmux"),
        muxed("gst_h264_aac.mp4", x264, tone44, "voaacenc ! aacparse", "mp4mux"),
        muxed("gst_h264_amr.3gp", x264, tone8, "amrnbenc", "3gppmux"),
        muxed("gst_mjpeg_ulaw.avi", "jpegenc", tone8, "mulawenc", "avimux"),
        muxed("gst_mpeg4_mp2.avi", mpeg4, tone44, "twolamemp2enc ! mpegaudioparse", "avimux"),
        muxed("gst_h264_alaw.mov", x264, tone8, "alawenc", "qtmux"),
    ]


def own_sources(d):
    """Our own device stream: H.264 with G.711 A-law behind a 40-byte header."""
    pic = f"-f lavfi -i testsrc=size=176x144:rate=25:duration={d}"
    tone8 = f"-f lavfi -i sine=frequency=440:sample_rate=8000:duration={d}"
    ff = FFMPEG
    return [
        ("own_h264_alaw.ps",
         ff + f"{pic} {ONE_THREAD}-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -f h264 $OUT.264 && "
         + ff + f"{tone8} -f alaw $OUT.alaw && $TOOL convert --quiet --to ps --audio $OUT.alaw $OUT.264 $OUT"),
    ]


def long_extra_sources(d):
    """More sources for the long form: 29.97 Hz, a larger picture, a joined TS."""
    pic = f"-f lavfi -i testsrc=size=352x288:rate=30000/1001:duration={d}"
    tone48 = f"-f lavfi -i sine=frequency=440:sample_rate=48000:duration={d}"
    ff = FFMPEG
    return [
        ("ff_h264_2997_aac.ts",
         ff + f"{pic} {tone48} {ONE_THREAD}-pix_fmt yuv420p -c:v libx264 -bf 3 -g 30 -c:a aac -f mpegts $OUT"),
        ("ff_mpeg4_2997.m4v", ff + f"{pic} {ONE_THREAD}-c:v mpeg4 -bf 2 -g 15 -f m4v $OUT"),
        ("ff_h264_slices.264",
         ff + f"{pic} {ONE_THREAD}-pix_fmt yuv420p -c:v libx264 -bf 3 -x264-params slices=4 -f h264 $OUT"),
    ]


SHORT_CHAINS = {
    "ff_h264_aac.mp4": ["mp4 ps ts rtp mp4 avi asf legacy ts", "rtp ps mp4"],
    "ff_mpeg4_mp3.avi": ["mp4 ps ts rtp mp4 avi asf legacy ts", "ps rtp mp4"],
    "gst_h264_mp3.ts": ["mp4 ps ts rtp mp4 avi asf legacy ts"],
    "own_h264_alaw.ps": ["mp4 ps ts rtp mp4 avi asf legacy ts"],
}
LONG_CHAINS = ["mp4 ps ts rtp mp4 avi asf legacy ts", "ps rtp mp4", "rtp ps mp4", "mp4 ts ps",
               "avi mp4 asf ts", "legacy ps mp4"]


# ---------------------------------------------------------------- running

def run(command, timeout=120):
    """(exit status, standard output and error joined); 124 on a timeout."""
    try:
        p = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return 124, f"timed out after {timeout} s: {command}"


def have(tool):
    return shutil.which(tool) is not None


def have_gst_element(name):
    return run(f"gst-inspect-1.0 {name}")[0] == 0


def q(path):
    return shlex.quote(path)


class Media:
    """What ffprobe decodes of a file: first video and first audio stream."""

    def __init__(self, path):
        self.frames = 0       # pictures decoded
        self.stamped = []     # their presentation times, in the order the decoder gives them
        self.video_pts = []   # the same with the pictures without a time placed a frame apart
        self.video_dts = []   # decode times of the video packets, in file order
        self.audio_pts = []
        self.audio_seconds = 0.0  # decoded samples / rate
        self.audio_end = 0.0      # the end of the last audio frame, by its time
        self.has_audio = False
        self.interval = 0.04
        self.duration = 0.0   # the file's, as ffprobe reports it
        status, out = run("ffprobe -v error -show_entries format=duration:packet=codec_type,stream_index,dts_time:"
                          "frame=media_type,stream_index,best_effort_timestamp_time,nb_samples,sample_rate:"
                          f"stream=index,codec_type,codec_name,r_frame_rate,sample_rate -of json {q(path)} 2>/dev/null")
        try:
            data = json.loads(out) if status == 0 else {}
        except ValueError:
            data = {}
        self.duration = float(data.get("format", {}).get("duration", 0) or 0)
        streams = data.get("streams", [])
        video = [s for s in streams if s.get("codec_type") == "video"]
        audio = [s for s in streams if s.get("codec_type") == "audio"]
        self.video_codec = video[0].get("codec_name", "") if video else ""
        self.audio_codec = audio[0].get("codec_name", "") if audio else ""
        vi = video[0]["index"] if video else -1
        ai = audio[0]["index"] if audio else -1
        if video:
            num, _, den = video[0].get("r_frame_rate", "25/1").partition("/")
            if float(num or 0) > 0 and float(den or 1) > 0:
                self.interval = float(den or 1) / float(num)
        # Frames of PCM audio carry no rate of their own: the stream's.
        stream_rate = float(audio[0].get("sample_rate") or 0) if audio else 0.0
        times = []
        for item in data.get("packets_and_frames", []):
            index = item.get("stream_index")
            if item.get("type") == "packet":
                if index == vi and "dts_time" in item:
                    self.video_dts.append(float(item["dts_time"]))
                continue
            t = item.get("best_effort_timestamp_time")
            if index == vi:
                self.frames += 1
                times.append(None if t is None else float(t))
            elif index == ai:
                rate = float(item.get("sample_rate") or stream_rate)
                n = float(item.get("nb_samples") or 0)
                if rate > 0 and n > 0:
                    self.has_audio = True
                    self.audio_seconds += n / rate
                    if t is not None:
                        self.audio_pts.append(float(t))
                        self.audio_end = max(self.audio_end, float(t) + n / rate)
        self.stamped = [t for t in times if t is not None]
        ordered = sorted(self.stamped)
        steps = sorted(b - a for a, b in zip(ordered, ordered[1:]) if b > a)
        if steps:
            self.interval = steps[len(steps) // 2]
        # Bare streams and AVI leave pictures without a time (AVI at the end,
        # where the decoder flushes its reordered pictures): a frame apart.
        first = next((i for i, t in enumerate(times) if t is not None), None)
        at = times[first] - first * self.interval if first is not None else 0.0
        for t in times:
            at = t if t is not None else at
            self.video_pts.append(at)
            at += self.interval

    @property
    def has_video(self):
        return self.frames > 0

    def span(self):
        return max(self.video_pts) - min(self.video_pts) if self.video_pts else 0.0

    def audio_span(self):
        """From the first audio time to the end of the last frame."""
        return self.audio_end - min(self.audio_pts) if self.audio_pts else 0.0

    def offset(self):
        """Start of the audio against the start of the video, in seconds."""
        if not self.video_pts or not self.audio_pts:
            return None
        return min(self.audio_pts) - min(self.video_pts)


def decode_errors(path):
    status, out = run(f"ffmpeg -nostdin -v error -i {q(path)} -f null -")
    lines = [re.sub(r" @ 0x[0-9a-f]+", "", l) for l in out.splitlines() if l.strip()]
    if status != 0 and not lines:
        lines = [f"ffmpeg exit {status}"]
    return lines


class Source:
    def __init__(self, name, command, elements=()):
        self.name = name
        self.command = command
        self.elements = list(elements)
        self.path = None
        self.media = None
        self.clean_decode = True
        self.skipped = None   # why it was not made
        self.broken = None    # the peer failed to make it

    def private_types(self):
        """G.711 or Motion JPEG: device stream types in PS/TS that peers do not know."""
        return (self.media.audio_codec in ("pcm_alaw", "pcm_mulaw")
                or self.media.video_codec == "mjpeg")

    def read_back_target(self):
        """What muxora makes of an rtp or legacy output for ffprobe: MP4, or a
        transport stream for MPEG audio, which our MP4 does not carry."""
        return "ts" if self.media.audio_codec in ("mp2", "mp3") else "mp4"

    def make(self, tool, directory):
        if self.command.startswith("gst-launch-1.0"):
            if not have("gst-launch-1.0"):
                self.skipped = "no gst-launch-1.0"
                return
            missing = [e for e in self.elements if not have_gst_element(e)]
            if missing:
                self.skipped = "no GStreamer " + ", ".join(missing)
                return
        self.path = os.path.join(directory, self.name)
        command = self.command.replace("$OUT", q(self.path)).replace("$TOOL", q(tool))
        status, out = run(command)
        reference = self.path + ".ref"
        self.media = Media(reference if os.path.exists(reference) else self.path) if status == 0 else None
        if status == 0 and self.name.startswith("own_"):
            # Peers know no device stream type: our stream as our MP4 shows it.
            run(f"{q(tool)} convert --quiet -y --to mp4 {q(self.path)} {q(self.path + '.mp4')}")
            self.media = Media(self.path + ".mp4")
        if self.media is None or not self.media.has_video:
            self.broken = f"the peer made no stream (exit {status}): {out.strip()[:200]}"
            return
        self.clean_decode = not decode_errors(self.path)


class Case:
    def __init__(self, source, steps):
        self.source = source
        self.steps = steps           # targets in turn
        self.outcome = None
        self.reason = ""
        self.said = []               # what the tool said of note

    @property
    def key(self):
        return (self.source.name, ">".join(self.steps))


def convert(tool, source_path, output, target, plain):
    args = f"convert -y --quiet --to {target} " + ("--plain " if plain else "")
    status, out = run(f"{q(tool)} {args}{q(source_path)} {q(output)}")
    # Messages name the files without the scratch directory.
    return status, out.replace(os.path.dirname(output) + "/", "")


def told_lines(out):
    """The tool's lines saying what it left out or did not carry."""
    return [l for l in out.splitlines() if "left out" in l or "not carried" in l]


def not_carried_frames(lines):
    """Video frames the tool says the target did not carry."""
    count = 0
    for line in lines:
        if "not carried" not in line:
            continue
        for part in line.split(":", 2)[-1].split(","):
            words = part.split()
            if len(words) >= 3 and words[0].isdigit() and words[1] in ("I", "P", "B", "P/B"):
                count += int(words[0])
    return count


def run_case(tool, case, directory):
    src = case.source
    path = src.path
    told = []
    base = os.path.join(directory, src.name.replace(".", "_") + "." + "_".join(case.steps))
    for i, target in enumerate(case.steps):
        last = i == len(case.steps) - 1
        output = f"{base}.{i}.{target}"
        # A stream target a peer reads is written without the 40-byte header.
        plain = last and target in ("ps", "ts")
        status, out = convert(tool, path, output, target, plain)
        told += told_lines(out)
        if status != 0 or not os.path.exists(output):
            message = next((l for l in reversed(out.splitlines()) if l.strip()), f"exit {status}")
            case.outcome, case.reason = "refused", f"{target} step: {message}"
            if status == 0:
                case.outcome, case.reason = "failing", f"exit 0 and no {target} file: {message}"
            return case
        path = output
    target = case.steps[-1]
    readable = path
    lost_in_read_back = []
    if target in OWN_READ:
        back = src.read_back_target()
        readable = f"{path}.back.{back}"
        status, out = convert(tool, path, readable, back, True)
        if status != 0:
            lines = out.strip().splitlines()
            case.outcome, case.reason = "failing", f"read back to {back}: " + (lines[-1] if lines else f"exit {status}")
            return case
        lost_in_read_back = told_lines(out)
    case.said = told
    case.outcome, case.reason = judge(src, Media(readable), told, readable, target)
    if case.outcome == "failing" and lost_in_read_back:
        case.reason += " (read back: " + " | ".join(l.replace("muxora: ", "") for l in lost_in_read_back) + ")"
    return case


def judge(src, out, told, readable, target):
    s = src.media
    faults = []
    audio_left_out = any("left out" in l and "audio" in l for l in told)
    video_left_out = any("left out" in l and "video" in l for l in told)
    dropped = not_carried_frames(told)
    if video_left_out:
        if out.has_video:
            faults.append("video said left out came out")
    else:
        want = s.frames - dropped
        if out.frames != want:
            faults.append(f"video {out.frames}/{want} frames" + (f" ({dropped} said not carried)" if dropped else ""))
        if out.frames:
            pts = out.stamped
            back = sum(1 for a, b in zip(pts, pts[1:]) if b < a)
            if back:
                faults.append(f"presentation times go back {back} times")
            dup = len(pts) - len(set(round(t, 6) for t in pts))
            if dup:
                faults.append(f"{dup} duplicate presentation times")
            dts = out.video_dts
            dback = sum(1 for a, b in zip(dts, dts[1:]) if b < a)
            if dback:
                faults.append(f"decode times go back {dback} times")
            if not dropped and abs(out.span() - s.span()) > s.interval + 0.001:
                faults.append(f"video span {out.span():.3f}/{s.span():.3f} s")
    if s.has_audio and audio_left_out:
        if out.has_audio:
            faults.append("audio said left out came out")
    elif s.has_audio:
        if not out.has_audio:
            faults.append("audio lost" + (" (peers do not know the device's stream type)"
                                          if target in ("ps", "ts") and src.private_types() else ""))
        else:
            tolerance = max(0.03 * s.audio_seconds, 0.1)
            if abs(out.audio_seconds - s.audio_seconds) > tolerance:
                faults.append(f"audio {out.audio_seconds:.3f}/{s.audio_seconds:.3f} s decoded")
            elif abs(out.audio_span() - s.audio_span()) > max(0.03 * s.audio_span(), 0.1):
                faults.append(f"audio times span {out.audio_span():.3f}/{s.audio_span():.3f} s")
            so, oo = s.offset(), out.offset()
            if so is not None and oo is not None and abs(oo - so) > 0.1:
                faults.append(f"A/V offset {oo:+.3f}/{so:+.3f} s")
    # A time written out of range shows in the file's duration (ffprobe takes
    # the last time of any stream).
    if s.duration > 0 and abs(out.duration - s.duration) > max(0.25, 0.05 * s.duration):
        faults.append(f"file lasts {out.duration:.3f}/{s.duration:.3f} s")
    if src.clean_decode and (out.has_video or out.has_audio):
        errors = decode_errors(readable)
        if errors:
            faults.append(f"ffmpeg: {errors[0][:120]}" + (f" (+{len(errors) - 1} lines)" if len(errors) > 1 else ""))
    if faults:
        return "failing", "; ".join(faults)
    if told:
        return "told", " | ".join(l.replace("muxora: ", "") for l in told)
    return "clean", ""


# ---------------------------------------------------------------- the table

def read_expected(path):
    table = {}
    if not os.path.exists(path):
        return table
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 3:
                continue
            table[(parts[0], parts[1])] = (parts[2], parts[3] if len(parts) > 3 else "")
    return table


def compare(case, expected):
    """None when the case comes out as the table says, else why not."""
    entry = expected.get(case.key)
    if entry is None:
        return "not in the expected table"
    outcome, note = entry
    if case.outcome != outcome:
        return f"expected {outcome}" + (f" ({note})" if note else "")
    if outcome in ("refused", "told") and note and not note.startswith("open:"):
        said = case.reason if outcome == "refused" else " ".join(case.said)
        if note not in said:
            return f"expected the message \"{note}\""
    return None


def write_expected(path, cases, expected, form):
    lines = [
        f"# Expected outcome of each pair of the {form} matrix (tests/formats/pair_matrix.py).",
        "# SOURCE TARGETS OUTCOME NOTE: TARGETS are the conversions in turn (a>b>c);",
        "# OUTCOME clean, told, refused or failing; for told and refused the NOTE is a part",
        "# of the tool's message; a NOTE beginning \"open:\" is a known fault, with its cause.",
        "# Rewrite with: python3 tests/formats/pair_matrix.py --tool build/release/tools/muxora --write"
        + (" --long" if form == "long" else ""),
    ]

    def row(src, steps, outcome, note):
        return f"{src:24} {steps:38} {outcome:8} {note}".rstrip()

    def measured(case):
        old = expected.get(case.key)
        if old is not None and old[0] == case.outcome:
            note = old[1]
        elif case.outcome == "failing":
            note = "open: " + case.reason
        elif case.outcome == "refused":
            note = case.reason.split(": ", 1)[-1].replace("muxora: ", "")
            note = re.sub(r"^(cannot convert|converting|starting to convert) .*?: ", "", note)
        elif case.outcome == "told":
            first = case.said[0].replace("muxora: ", "")
            note = first[first.find("is left out"):] if "is left out" in first else first
        else:
            note = ""
        return row(*case.key, case.outcome, note)

    # The table keeps its order; rows of cases not run this time (--only, a
    # peer missing) stay as they were, new cases go at the end.
    by_key = {case.key: case for case in cases}
    for key, (outcome, note) in expected.items():
        lines.append(measured(by_key[key]) if key in by_key else row(*key, outcome, note))
    lines += [measured(case) for case in cases if case.key not in expected]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def print_grid(sources, cases):
    """Source x target at a glance: c clean, t told, r refused, F failing."""
    letter = {"clean": "c", "told": "t", "refused": "r", "failing": "F"}
    by_key = {case.key: case.outcome for case in cases}
    print(f"{'':24} " + " ".join(f"{t:>6}" for t in TARGETS))
    for s in sources:
        if s.skipped or s.broken:
            continue
        cells = [letter.get(by_key.get((s.name, t)), "-") for t in TARGETS]
        print(f"{s.name:24} " + " ".join(f"{c:>6}" for c in cells))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="the built muxora")
    parser.add_argument("--long", action="store_true", default=os.environ.get("MUXORA_MATRIX_LONG") == "1")
    parser.add_argument("--write", action="store_true", help="write the outcomes into the expected table")
    parser.add_argument("--only", action="append", help="only these sources")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 2))
    parser.add_argument("--keep", help="make the files in this directory and keep them")
    parser.add_argument("--skip", help="skip the run, saying why (for builds it is not meant for)")
    args = parser.parse_args(argv[1:])
    if args.skip:
        print(f"pair matrix skipped: {args.skip}")
        return SKIP
    for tool in ("ffmpeg", "ffprobe"):
        if not have(tool):
            print(f"pair matrix skipped: no {tool}")
            return SKIP
    tool = os.path.abspath(args.tool)
    form = "long" if args.long else "short"
    seconds = 6 if args.long else 2
    expected_path = os.path.join(EXPECTED_DIR, f"expected_{form}.txt")
    expected = read_expected(expected_path)

    sources = [Source(n, c) for n, c in ffmpeg_sources(seconds)]
    sources += [Source(n, c, e) for n, e, c in gst_sources(seconds)]
    sources += [Source(n, c) for n, c in own_sources(seconds)]
    if args.long:
        sources += [Source(n, c) for n, c in long_extra_sources(seconds)]
    if args.only:
        sources = [s for s in sources if s.name in args.only]

    directory = args.keep or tempfile.mkdtemp(prefix="muxora_pair_matrix_")
    os.makedirs(directory, exist_ok=True)
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(lambda s: s.make(tool, directory), sources))
            cases = []
            for s in sources:
                if s.skipped or s.broken:
                    continue
                chains = LONG_CHAINS if args.long else SHORT_CHAINS.get(s.name, [])
                for steps in [[t] for t in TARGETS] + [c.split() for c in chains]:
                    cases.append(Case(s, steps))
            list(pool.map(lambda c: run_case(tool, c, directory), cases))
    finally:
        if not args.keep:
            shutil.rmtree(directory, ignore_errors=True)

    differences = []
    print(f"pair matrix ({form} form): {len(sources)} sources, {len(cases)} cases")
    for s in sources:
        if s.skipped:
            print(f"{s.name}: skipped, {s.skipped}")
        elif s.broken:
            print(f"{s.name}: FAILED, {s.broken}")
            differences.append(s.name)
        else:
            m = s.media
            audio = f", audio {m.audio_codec} {m.audio_seconds:.3f} s" if m.has_audio else ""
            print(f"{s.name}: video {m.video_codec} {m.frames} frames, span {m.span():.3f} s{audio}")
    print()
    counts = {"clean": 0, "told": 0, "refused": 0, "failing": 0}
    open_faults = 0
    for case in cases:
        counts[case.outcome] += 1
        src, steps = case.key
        difference = compare(case, expected)
        entry = expected.get(case.key)
        if entry and entry[1].startswith("open:") and difference is None:
            open_faults += 1
        mark = "" if difference is None else f"   <-- DIFFERS: {difference}"
        print(f"{src:24} {steps:38} {case.outcome:8} {case.reason}{mark}")
        if difference is not None:
            differences.append(f"{src} {steps}")
    # A row of the table whose case did not run is a difference, unless its
    # source was left out on purpose (--only) or for want of a peer.
    run_keys = {case.key for case in cases}
    not_made = {s.name for s in sources if s.skipped}
    chosen = set(args.only) if args.only else None
    for (src, steps) in expected:
        if (src, steps) in run_keys or src in not_made or (chosen is not None and src not in chosen):
            continue
        print(f"{src:24} {steps:38} {'-':8} not run   <-- DIFFERS: listed in the table")
        differences.append(f"{src} {steps}")
    print()
    print_grid(sources, cases)
    print()
    print(f"summary: {counts['clean']} clean, {counts['told']} told, {counts['refused']} refused, "
          f"{counts['failing']} failing ({len(cases)} cases; {open_faults} listed as known open faults)")
    if args.write:
        write_expected(expected_path, cases, expected, form)
        print(f"wrote {os.path.relpath(expected_path)}")
        return 0
    if differences:
        print(f"{len(differences)} differ from {os.path.relpath(expected_path)}: rerun with --write to take "
              "the outcomes measured now, after checking them")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
