#!/usr/bin/env python3
"""Standard MIDI file helper for the engine tests, built on mido.

  midi_file_check.py dump FILE   prints the file as mido reads it:
                                 "header <type> <ticks_per_beat> <tracks>", then one line
                                 per message: "<track> <absolute tick> <type> <field=value ...>"
  midi_file_check.py write FILE  writes the reference file that the reader test expects
"""
import sys

import mido


def dump(path):
    f = mido.MidiFile(path)
    print(f"header {f.type} {f.ticks_per_beat} {len(f.tracks)}")
    for index, track in enumerate(f.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            fields = msg.dict()
            fields.pop("type")
            fields.pop("time")
            text = " ".join(f"{k}={fields[k]!r}" for k in sorted(fields))
            print(f"{index} {tick} {msg.type} {text}".rstrip())


def write(path):
    f = mido.MidiFile(type=1, ticks_per_beat=96)
    conductor = mido.MidiTrack()
    conductor.append(mido.MetaMessage("track_name", name="Conductor", time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))  # 150 bpm
    conductor.append(mido.MetaMessage("time_signature", numerator=3, denominator=4, time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=600000, time=192))  # 100 bpm, ignored
    conductor.append(mido.MetaMessage("end_of_track", time=0))
    f.tracks.append(conductor)
    notes = mido.MidiTrack()
    notes.append(mido.MetaMessage("track_name", name="Lead", time=0))
    notes.append(mido.Message("program_change", channel=2, program=5, time=0))
    notes.append(mido.Message("note_on", channel=2, note=64, velocity=90, time=0))
    notes.append(mido.Message("note_on", channel=2, note=67, velocity=80, time=48))
    notes.append(mido.Message("note_off", channel=2, note=64, velocity=0, time=48))
    notes.append(mido.Message("control_change", channel=2, control=7, value=100, time=0))
    notes.append(mido.Message("pitchwheel", channel=2, pitch=8191, time=24))
    notes.append(mido.Message("sysex", data=[0x7E, 0x7F, 0x09, 0x01], time=24))
    notes.append(mido.Message("note_off", channel=2, note=67, velocity=64, time=0))
    notes.append(mido.MetaMessage("end_of_track", time=96))
    f.tracks.append(notes)
    f.save(path)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("dump", "write"):
        sys.exit(__doc__)
    (dump if sys.argv[1] == "dump" else write)(sys.argv[2])
