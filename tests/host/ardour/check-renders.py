#!/usr/bin/env python3
"""Checks the host test's two renders and parameter lists.

With --same-and-different A B C: render A must sound as B (every sample
within 1e-5) and otherwise than C. With --early-note A B NOTE_ON: render A,
refused for a note the host delivered early or late, must begin as B (the
good render of the same session, sounding from NOTE_ON + 1) begins.

With --different A B: render A must sound otherwise than B (some sample
apart by more than 1e-5). With --holds READS INDEX=VALUE|INDEX>=VALUE...: the
values the host read hold those. With --changed READS DEFAULT [INDEX ...]: some value the
host read, other than those of the INDEXes, differs from the DEFAULT list.

With --preset NAME DEFAULT CHOSEN RELOADED DEFAULT_WAV PRESET_WAV
[INDEX=VALUE ...]: the factory preset NAME chosen in the host (see
preset_chosen). With --controls STEPS SESSION[=READS] ...: in each saved
session the host's controls of every instance agree with its other views
(see controls_agree).

The renders must be equal sample for sample, or within the last bits of
single precision that Ardour's own mixing leaves (RENDER_TOLERANCE); they must
be finite, silent before the note,
start sounding at the note and rise for the note's rise length, then fall
(the drop). The parameter lists written before saving and after reloading
must be equal value for value. Prints what it measured; exits 1 on a fault.
"""
import argparse
import base64
import math
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree


def read_float_wav(path):
    """Returns (rate, channels, frames as a list of per-channel lists)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise ValueError(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
    count = len(samples) // 4
    values = struct.unpack(f"<{count}f", samples[:count * 4])
    return rate, channels, [values[c::channels] for c in range(channels)], samples


def db(x):
    return 20.0 * math.log10(x) if x > 0 else -math.inf


def window_rms(mono, start, length):
    part = mono[start:start + length]
    return math.sqrt(sum(v * v for v in part) / len(part)) if part else 0.0


def check_rise(mono, a):
    """The level grows over the rise, is loudest where the rise ends and falls
    after it (the drop). Measured on 10 ms windows."""
    window = a.rate // 100
    levels = [window_rms(mono, i, window) for i in range(0, len(mono) - window + 1, window)]
    loudest = max(range(len(levels)), key=lambda i: levels[i])
    end = a.note_on + a.rise
    measured = loudest * window + window - a.note_on
    print(f"rise: loudest at frame {loudest * window}..{loudest * window + window}, "
          f"{measured} frames after the note (expected {a.rise})")
    faults = []
    # The neighbouring octaves rise for half or twice as long.
    if abs(measured - a.rise) > a.rise // 10:
        faults.append(f"the rise lasts {measured} frames, not {a.rise}")
    at = lambda frame: db(window_rms(mono, frame - window, window))
    quarter, peak, after = at(a.note_on + a.rise // 4), at(end), at(end + a.rate // 2)
    print(f"level: {quarter:.1f} dB a quarter into the rise, {peak:.1f} dB at its end, {after:.1f} dB 0.5 s later")
    if not quarter + 3.0 < peak:
        faults.append("the level does not grow over the rise")
    if not after + 3.0 < peak:
        faults.append("the level does not fall after the rise")
    return faults


# Ardour sums and pans in single precision in an order its process threads
# choose, so a session rendered twice, each time by a new process, can differ
# by a rounding step of the louder signal (about 1e-7 at full scale) without
# any difference in what the plug-in made. A lost or changed setting differs
# by far more than this.
RENDER_TOLERANCE = 1e-6


def compare_exactly(first, second):
    """Each instance's seed travels in its state, so a session rendered twice,
    each time by a new process, must give the same samples, up to Ardour's
    rounding, however many instances the host makes and in whatever order."""
    if len(first) != len(second) or len(first[0]) != len(second[0]):
        return [f"the renders differ in size: {len(first[0])} and {len(second[0])} frames"]
    worst, where, count = 0.0, None, 0
    for c in range(len(first)):
        for i, (x, y) in enumerate(zip(first[c], second[c])):
            if x != y and not (math.isnan(x) and math.isnan(y)):
                count += 1
                d = abs(x - y)
                if where is None or i < where:
                    where = i
                worst = max(worst, d)
    if count and worst > RENDER_TOLERANCE:
        return [f"the reloaded session renders other samples: {count} differ, the first at frame {where}, "
                f"by up to {worst:.3g}"]
    if count:
        print(f"renders: {count} samples differ by rounding only, up to {worst:.3g}, the first at frame {where}")
    return []


def read_parameters(path):
    with open(path) as f:
        return [tuple(line.split()) for line in f if line.strip()]


# The exit statuses of --sane for the host's own faults, which the stage tries
# again: a render the host wrote garbage into, and one whose note the host
# delivered early; 1 is a render that is wrong otherwise.
HOST_GARBAGE = 3
HOST_EARLY_NOTE = 4
HOST_LATE_NOTE = 5
# Ardour's export writes its render in chunks of this many frames; the
# garbage of its corrupted heap lands on the chunks' first frames.
EXPORT_CHUNK = 2048
# Before the note the plug-in gives out a bias of about 1e-12 at most.
BIAS = 1e-9
# How early a note the host delivered may start: the plug-in applies an event
# whose offset lies past the host's block at that block's end, so a host that
# hands over such an offset makes the note sound up to a block early.
EARLY_NOTE_FRAMES = 2048


def sane(path, rate, frames, note_on):
    """A render the host wrote whole: a stereo float WAV of the range's length
    whose samples are finite and within +12 dBFS, and silent before the
    note-on. Samples that are not finite or beyond +12 dBFS are the garbage
    Ardour 7.3's export now and then writes over a few samples as it corrupts
    its own heap (exit status HOST_GARBAGE), and so is anything before the
    note-on beyond the plug-in's BIAS on nothing but single frames at the
    starts of the export's EXPORT_CHUNK frame chunks. Sound that starts less
    than EARLY_NOTE_FRAMES before the note-on, after silence, and runs on
    without a gap into the note is the note itself, delivered early by the host
    (HOST_EARLY_NOTE): the plug-in sounds no earlier than the host's event
    reaches it; a note that sounds from up to EARLY_NOTE_FRAMES after the
    frame after the note-on was delivered late (HOST_LATE_NOTE). Anything
    else wrong is a wrong render (1)."""
    try:
        got_rate, channels, data, _ = read_float_wav(path)
    except (OSError, ValueError, struct.error) as e:
        print(f"render {path}: {e}")
        return 1
    if (got_rate, channels, len(data[0])) != (rate, 2, frames):
        print(f"render {path}: {channels} channels, {len(data[0])} frames at {got_rate} Hz")
        return 1
    bad = [(c, i) for c in range(channels) for i, v in enumerate(data[c]) if not math.isfinite(v) or abs(v) > 4.0]
    if bad:
        c, i = bad[0]
        print(f"render {path}: host garbage: {len(bad)} samples not finite or beyond +12 dBFS, "
              f"the first at channel {c} frame {i} ({data[c][i]})")
        return HOST_GARBAGE
    above_bias = [i for i in range(note_on) if abs(data[0][i]) > BIAS or abs(data[1][i]) > BIAS]
    if above_bias and all(i % EXPORT_CHUNK == 0 for i in above_bias):
        i = above_bias[0]
        print(f"render {path}: host garbage: {len(above_bias)} single frames before the note-on, each the first of "
              f"an export chunk of {EXPORT_CHUNK} frames, the first at frame {i} ({data[0][i]:.3g}, {data[1][i]:.3g})")
        return HOST_GARBAGE
    loud = lambda i: abs(data[0][i]) > 1e-5 or abs(data[1][i]) > 1e-5
    early = next((i for i in range(note_on) if loud(i)), None)
    if early is not None:
        sounding = sum(1 for i in range(early, note_on) if loud(i))
        peak = max(max(abs(data[0][i]), abs(data[1][i])) for i in range(early, note_on))
        # A gap: 16 frames in a row without sound, from the first sound to
        # 64 frames into the note.
        gap = next((i for i in range(early, min(note_on + 64, frames) - 16)
                    if not any(loud(j) for j in range(i, i + 16))), None)
        print(f"render {path}: sound at frame {early}, before the note-on at {note_on}: {sounding} of the "
              f"{note_on - early} frames up to it sound, up to {peak:.3g}"
              + (f", silent again from frame {gap}" if gap is not None else ", running on into the note")
              + f"; left channel from frame {early}: "
              + ", ".join(f"{data[0][i]:.3g}" for i in range(early, min(early + 12, frames))))
        if gap is None and note_on - early <= EARLY_NOTE_FRAMES:
            print(f"render {path}: the note sounds {note_on + 1 - early} frames early (it starts a frame after its "
                  "event): the host delivered it early")
            return HOST_EARLY_NOTE
        return 1
    # The note sounds from the frame after its event on; silence there and
    # the note up to EARLY_NOTE_FRAMES later is the host's late delivery.
    onset = next((i for i in range(note_on, frames) if loud(i)), None)
    if onset is not None and note_on + 1 < onset <= note_on + EARLY_NOTE_FRAMES:
        print(f"render {path}: the note sounds from frame {onset}, {onset - note_on - 1} frames late: "
              "the host delivered it late")
        return HOST_LATE_NOTE
    return 0


def early_note(path, good, note_on):
    """The render at path, refused for a note the host delivered early or
    late, is that note: from its first sound on, its first 64 frames are
    those of the good render of the same session from its onset on (within
    RENDER_TOLERANCE), so that the plug-in sounded what it sounds for the note,
    only at another time."""
    try:
        _, _, early, _ = read_float_wav(path)
        _, _, right, _ = read_float_wav(good)
    except (OSError, ValueError, struct.error) as e:
        print(f"renders: {e}")
        return 1

    def onset(data):
        return next((i for i in range(len(data[0])) if abs(data[0][i]) > 1e-5 or abs(data[1][i]) > 1e-5), None)

    a, b = onset(early), onset(right)
    if a is None or b is None or a + 64 > len(early[0]) or b + 64 > len(right[0]):
        print(f"{path}: no onset to compare with {good}")
        return 1
    worst = max(abs(early[c][a + i] - right[c][b + i]) for c in range(2) for i in range(64))
    print(f"{path}: its sound from frame {a} on is the note of {good} from frame {b} on, {b - a} frames apart, "
          f"within {worst:.3g}" if worst <= RENDER_TOLERANCE else
          f"{path}: its sound from frame {a} on is not the note of {good} from frame {b} on (apart by {worst:.3g})")
    return 0 if worst <= RENDER_TOLERANCE and b == note_on + 1 else 1


def same_and_different(path, same_as, different_from):
    """The render at path sounds as same_as (no sample apart by more than
    1e-5, -100 dBFS: the two sessions reach the same settings by different
    ways) and otherwise than different_from (by more than that)."""
    try:
        _, _, render, _ = read_float_wav(path)
        _, _, expected, _ = read_float_wav(same_as)
        _, _, other, _ = read_float_wav(different_from)
    except (OSError, ValueError, struct.error) as e:
        print(f"renders: {e}")
        return 1

    def largest_difference(a, b):
        if len(a) != len(b) or len(a[0]) != len(b[0]):
            return math.inf
        return max((abs(x - y) for c in range(len(a)) for x, y in zip(a[c], b[c])), default=0.0)

    faults = []
    to_same, to_other = largest_difference(render, expected), largest_difference(render, other)
    print(f"{path}: apart from {same_as} by up to {to_same:.3g}, from {different_from} by up to {to_other:.3g}")
    if not to_same <= 1e-5:
        faults.append(f"{path} does not render as {same_as}")
    if not to_other > 1e-5:
        faults.append(f"{path} renders as {different_from}")
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


def different(path, other):
    """The render at path sounds otherwise than other: some sample is apart
    by more than 1e-5 (-100 dBFS; the two sessions differ in one MIDI event
    and nothing else, their instances given one seed)."""
    try:
        _, _, a, _ = read_float_wav(path)
        _, _, b, _ = read_float_wav(other)
    except (OSError, ValueError, struct.error) as e:
        print(f"renders: {e}")
        return 1
    if len(a) != len(b) or len(a[0]) != len(b[0]):
        print(f"{path} and {other} differ in size")
        return 0
    apart = [max(abs(a[c][i] - b[c][i]) for c in range(len(a))) for i in range(len(a[0]))]
    first = next((i for i, d in enumerate(apart) if d > 1e-5), None)
    print(f"{path}: apart from {other} by up to {max(apart, default=0.0):.3g}"
          + (f", from frame {first} on" if first is not None else ""))
    if first is None:
        print(f"FAIL: {path} renders as {other}")
        return 1
    return 0


def holds(reads_path, expected):
    """The values the host read (READS) hold each INDEX=VALUE, or for
    INDEX>=VALUE are at least VALUE (a switch the host reads as 0..1, as a
    VST 2 host does, is on from 0.5)."""
    values = dict(read_parameters(reads_path))
    faults = []
    for item in expected:
        index, at_least, value = re.match(r"(\d+)(>?)=(.+)", item).groups()
        read = float(values[index]) if index in values else None
        if read is None or (read < float(value) - VIEW_TOLERANCE if at_least else
                            abs(read - float(value)) > VIEW_TOLERANCE):
            faults.append(f"parameter {index} reads {values.get(index)}, not {'at least ' if at_least else ''}{value}")
    for f in faults:
        print(f"FAIL: {reads_path}: {f}")
    return 1 if faults else 0


def reads_changed(reads_path, default_path, besides):
    """Some value the host read, other than those of the indexes besides,
    differs from the default list."""
    reads, default = dict(read_parameters(reads_path)), dict(read_parameters(default_path))
    moved = sorted((int(i) for i in reads if i not in besides and reads[i] != default.get(i)))
    print(f"{reads_path}: {len(moved)} values differ from {default_path}"
          + (" besides " + ", ".join(besides) if besides else "") + (": " + ", ".join(map(str, moved[:12])) if moved else ""))
    return 0 if moved else 1


def level_envelope(data, rate):
    """Levels in dB of the mono sum over 0.1 s windows."""
    mono = [0.5 * (l + r) for l, r in zip(data[0], data[1] if len(data) > 1 else data[0])]
    window = rate // 10
    return [db(window_rms(mono, i, window)) for i in range(0, len(mono) - window + 1, window)]


def preset_chosen(name, default_params, chosen_params, reloaded_params, default_wav, preset_wav, expected):
    """A factory preset chosen in the host: the values the host read right
    after the choice differ from the default ones, hold the preset's
    expected values (INDEX=VALUE) and are those the saved state gives back
    after a reload; the render's level differs from the default render's by
    more than 1 dB in some 0.1 s window (two instances with the same settings
    agree to a few thousandths of a dB)."""
    faults = []
    default, chosen, reloaded = (read_parameters(x) for x in (default_params, chosen_params, reloaded_params))
    differing = sum(1 for x, y in zip(default, chosen) if x != y)
    print(f"preset {name}: {differing} of {len(chosen)} values differ from the default ones")
    if not chosen or differing == 0:
        faults.append(f"choosing the preset {name} changed no value the host reads")
    values = dict(chosen)
    for item in expected:
        index, value = item.split("=")
        if index not in values or abs(float(values[index]) - float(value)) > 1e-6:
            faults.append(f"after choosing the preset {name}, parameter {index} reads {values.get(index)}, not {value}")
    if chosen != reloaded:
        changed = [f"{x[0]}: {x[1]} -> {y[1]}" for x, y in zip(chosen, reloaded) if x != y]
        faults.append(f"the values read after the choice are not those of the saved state: " + "; ".join(changed[:10]))
    try:
        rate, _, base, _ = read_float_wav(default_wav)
        _, _, render, _ = read_float_wav(preset_wav)
    except (OSError, ValueError, struct.error) as e:
        faults.append(f"renders: {e}")
    else:
        apart = max((abs(x - y) for x, y in zip(level_envelope(base, rate), level_envelope(render, rate))
                     if math.isfinite(x) and math.isfinite(y)), default=0.0)
        print(f"preset {name}: the level differs from the default render's by up to {apart:.2f} dB")
        if apart <= 1.0:
            faults.append(f"the session with the preset {name} renders as the default sound")
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


# How far the host's views of one value may lie apart: the host keeps each as
# a double of the plug-in's float.
VIEW_TOLERANCE = 1e-5


def plugin_state_values(chunk, vst3):
    """The parameter values (0..1) of the plug-in's saved state: its value
    list (an int32 count, then that many float32s). A VST 3 chunk is the
    host's container of the component's and the controller's states, whose
    list names the component's ("Comp") by offset and size."""
    if vst3:
        if chunk[:4] != b"VST3" or len(chunk) < 48:
            raise ValueError("the VST 3 chunk has no container header")
        (list_at,) = struct.unpack_from("<q", chunk, 40)
        if chunk[list_at:list_at + 4] != b"List":
            raise ValueError("the VST 3 chunk has no list of its parts")
        (count,) = struct.unpack_from("<i", chunk, list_at + 4)
        for k in range(count):
            tag, at, size = struct.unpack_from("<4sqq", chunk, list_at + 8 + 20 * k)
            if tag == b"Comp":
                chunk = chunk[at:at + size]
                break
        else:
            raise ValueError("the VST 3 chunk holds no component state")
    (n,) = struct.unpack_from("<i", chunk, 0)
    if n < 0 or 4 + 4 * n > len(chunk):
        raise ValueError(f"the state's value list ({n} values) does not fit its {len(chunk)} bytes")
    return list(struct.unpack_from(f"<{n}f", chunk, 4))


def plain_value(normalized, steps):
    """The value the host shows and saves for a VST 3 parameter value: the
    value itself, or for one of STEPS steps the step it falls in."""
    return normalized if steps <= 0 else min(float(steps), math.floor(normalized * (steps + 1)))


def controls_agree(steps, session, reads_path=None):
    """Every instance of the plug-in in a saved session: the host's own
    control of each parameter (<Controllable value>, what its editor shows
    and its automation starts from) agrees within VIEW_TOLERANCE with its
    copy of the value (<Port value>, VST 3), with the plug-in's saved state
    (converted to the host's plain value by STEPS, the number of steps of
    each parameter by input index), and, given READS, with the values the
    host read before saving. Returns the faults."""
    faults = []
    print(f"{session}:")
    reads = {int(i): float(v) for i, v in read_parameters(reads_path)} if reads_path else None
    instances = [p for p in ElementTree.parse(session).getroot().iter("Processor")
                 if p.get("type") in ("vst3", "lxvst") and p.get("name") == "theVorla"]
    if not instances:
        faults.append("no instance of the plug-in")
    for number, proc in enumerate(instances):
        name = f"instance {number + 1}: " if len(instances) > 1 else ""
        vst3 = proc.get("type") == "vst3"
        node = proc.find(proc.get("type"))
        controls = {int(c.get("parameter")): float(c.get("value")) for c in proc.findall("Controllable")
                    if c.get("parameter") is not None}
        ports = {int(p.get("id")): float(p.get("value")) for p in node.findall("Port")} if node is not None else {}
        chunk = node.find("chunk") if node is not None else None
        try:
            state = plugin_state_values(base64.b64decode(chunk.text), vst3) if chunk is not None else []
        except (ValueError, struct.error) as e:
            faults.append(f"{name}the saved state: {e}")
            state = []
        disagree = []
        for order, index in enumerate(sorted(controls)):
            value = controls[index]
            views = {}
            if vst3:
                views["port"] = ports.get(index)
            if index < len(state):
                views["state"] = plain_value(state[index], steps.get(order, 0)) if vst3 else state[index]
            else:
                views["state"] = None
            if reads is not None:
                views["read"] = reads.get(order)
            apart = {k: v for k, v in views.items() if v is None or abs(v - value) > VIEW_TOLERANCE}
            if apart:
                disagree.append(f"{index}: control {value:.9g}, " +
                                ", ".join(f"{k} {'none' if v is None else f'{v:.9g}'}" for k, v in views.items()))
        others = (["the ports"] if vst3 else []) + ["the state"] + (["the reads"] if reads is not None else [])
        print(f"  {name}controls: {len(controls) - len(disagree)} of {len(controls)} agree with "
              + ", ".join(others[:-1]) + (" and " if len(others) > 1 else "") + others[-1])
        if not controls:
            faults.append(f"{name}the session holds no controls of the plug-in")
        if disagree:
            faults.append(f"{name}{len(disagree)} controls disagree: " + "; ".join(disagree[:10]))
    return faults


def all_controls_agree(steps_path, sessions):
    """controls_agree for each SESSION[=READS]; exits 1 on a fault."""
    steps = {int(i): int(n) for i, n in read_parameters(steps_path)}
    faults = []
    for item in sessions:
        session, _, reads = item.partition("=")
        faults += [f"{session}: {f}" for f in controls_agree(steps, session, reads or None)]
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


def main():
    if len(sys.argv) >= 8 and sys.argv[1] == "--preset":
        return preset_chosen(*sys.argv[2:8], sys.argv[8:])
    if len(sys.argv) >= 4 and sys.argv[1] == "--controls":
        return all_controls_agree(sys.argv[2], sys.argv[3:])
    if len(sys.argv) == 6 and sys.argv[1] == "--sane":
        return sane(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    if len(sys.argv) == 5 and sys.argv[1] == "--early-note":
        return early_note(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    if len(sys.argv) == 4 and sys.argv[1] == "--different":
        return different(sys.argv[2], sys.argv[3])
    if len(sys.argv) >= 4 and sys.argv[1] == "--holds":
        return holds(sys.argv[2], sys.argv[3:])
    if len(sys.argv) >= 4 and sys.argv[1] == "--changed":
        return reads_changed(sys.argv[2], sys.argv[3], sys.argv[4:])
    if len(sys.argv) == 5 and sys.argv[1] == "--same-and-different":
        return same_and_different(sys.argv[2], sys.argv[3], sys.argv[4])
    p = argparse.ArgumentParser()
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--note-on", type=int, required=True, help="sample of the note-on")
    p.add_argument("--rise", type=int, required=True, help="expected rise length in samples")
    p.add_argument("--parameters", nargs=2, required=True, metavar=("BEFORE", "AFTER"), action="append",
                   help="one pair per instance; with several, each instance's list must differ from the others'")
    p.add_argument("first")
    p.add_argument("second")
    a = p.parse_args()
    faults = []

    lists = []
    for number, pair in enumerate(a.parameters):
        name = f"instance {number + 1}: " if len(a.parameters) > 1 else ""
        before, after = (read_parameters(x) for x in pair)
        lists.append(before)
        if not before:
            faults.append(f"{name}the host listed no parameters")
        elif before != after:
            changed = [f"{x[0]}: {x[1]} -> {y[1]}" for x, y in zip(before, after) if x != y]
            if len(before) != len(after):
                changed.append(f"{len(before)} parameters before, {len(after)} after")
            faults.append(f"{name}parameters differ after the reload: " + "; ".join(changed[:10]))
        print(f"{name}parameters: {len(before)} read back equal" if before == after else f"{name}parameters: differ")
    # Each instance keeps its own values: no two lists are the same.
    for i in range(len(lists)):
        for j in range(i + 1, len(lists)):
            if lists[i] == lists[j]:
                faults.append(f"instances {i + 1} and {j + 1} have the same parameter values, "
                              "though they were set differently")
            else:
                differing = sum(1 for x, y in zip(lists[i], lists[j]) if x != y)
                print(f"instances {i + 1} and {j + 1}: {differing} parameters differ, as set")

    rate1, ch1, first, raw1 = read_float_wav(a.first)
    rate2, ch2, second, raw2 = read_float_wav(a.second)
    if (rate1, ch1) != (a.rate, 2):
        faults.append(f"first render is {ch1} channels at {rate1} Hz, not stereo at {a.rate} Hz")
    if raw1 == raw2:
        print(f"renders: {len(first[0])} frames equal sample for sample")
    else:
        faults += compare_exactly(first, second)
    mono = [0.5 * (l + r) for l, r in zip(first[0], first[1] if ch1 > 1 else first[0])]
    if not all(math.isfinite(v) for c in first for v in c):
        faults.append("the render holds values that are not finite")
    peak = max((abs(v) for c in first for v in c), default=0.0)
    print(f"peak: {db(peak):.1f} dBFS")
    if db(peak) < -40.0:
        faults.append(f"the render is silent (peak {db(peak):.1f} dBFS)")
    else:
        # Silence is below -100 dBFS; the note fades in over a few frames.
        onset = next((i for i, v in enumerate(mono) if abs(v) > 1e-5), None)
        print(f"onset: frame {onset} (note-on at {a.note_on})")
        if onset is None or not a.note_on <= onset < a.note_on + 64:
            faults.append(f"the sound does not start at the note: first sound at frame {onset}, note at {a.note_on}")
        faults += check_rise(mono, a)

    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
