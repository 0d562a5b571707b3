#!/usr/bin/env python3
"""Writes a Standard MIDI file for a MIDI module test from a short table, with mido.

  smf_table.py TABLE OUT

TABLE holds one command a line ('#' starts a comment); ticks are absolute
within their track, channels 0-15 (default 0):

  format 0|1                  file type (default 1)
  division N                  ticks per quarter note (default 480)
  track                       starts the next track (the first one starts itself)
  name TICK TEXT              track-name meta event
  tempo TICK BPM              set_tempo meta event
  timesig TICK NUM DEN        time_signature meta event
  on TICK KEY VEL [CH]        note_on
  off TICK KEY [VEL [CH]]     note_off (release velocity default 0)
  on0 TICK KEY [CH]           note_on with velocity 0 (a note-off)
  cc TICK CONTROL VALUE [CH]  control_change
  truncate BYTES              the written file is cut after that many bytes

mido writes channel messages with running status.
"""
import sys

import mido


def build(lines):
    file_type = 1
    division = 480
    tracks = [[]]
    truncate = None
    for raw in lines:
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        word, *args = line.split()
        if word == "format":
            file_type = int(args[0])
        elif word == "division":
            division = int(args[0])
        elif word == "track":
            if tracks[-1]:
                tracks.append([])
        elif word == "truncate":
            truncate = int(args[0])
        else:
            tick = int(args[0])
            rest = args[1:]
            if word == "name":
                msg = mido.MetaMessage("track_name", name=" ".join(rest))
            elif word == "tempo":
                msg = mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(float(rest[0])))
            elif word == "timesig":
                msg = mido.MetaMessage("time_signature", numerator=int(rest[0]), denominator=int(rest[1]))
            elif word == "on":
                ch = int(rest[2]) if len(rest) > 2 else 0
                msg = mido.Message("note_on", note=int(rest[0]), velocity=int(rest[1]), channel=ch)
            elif word == "off":
                vel = int(rest[1]) if len(rest) > 1 else 0
                ch = int(rest[2]) if len(rest) > 2 else 0
                msg = mido.Message("note_off", note=int(rest[0]), velocity=vel, channel=ch)
            elif word == "on0":
                ch = int(rest[1]) if len(rest) > 1 else 0
                msg = mido.Message("note_on", note=int(rest[0]), velocity=0, channel=ch)
            elif word == "cc":
                ch = int(rest[2]) if len(rest) > 2 else 0
                msg = mido.Message("control_change", control=int(rest[0]), value=int(rest[1]), channel=ch)
            else:
                sys.exit("unknown command: " + word)
            tracks[-1].append((tick, msg))
    f = mido.MidiFile(type=file_type, ticks_per_beat=division)
    for events in tracks:
        track = mido.MidiTrack()
        now = 0
        for tick, msg in sorted(events, key=lambda e: e[0]):
            track.append(msg.copy(time=tick - now))
            now = tick
        f.tracks.append(track)
    return f, truncate


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as table:
        f, truncate = build(table.readlines())
    f.save(sys.argv[2])
    if truncate is not None:
        with open(sys.argv[2], "rb") as written:
            data = written.read()[:truncate]
        with open(sys.argv[2], "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
