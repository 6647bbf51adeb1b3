#!/usr/bin/env python3
"""Reads a media file through one GStreamer demuxer and tells what came out:

    gst_demux.py FILE DEMUXER

One line per source pad of the demuxer, in the order the pads appeared:

    pad NAME BUFFERS BYTES CAPS

then `duration NANOSECONDS` where the demuxer states the file's length,
`error TEXT` when the pipeline posted an error (the text of the first)
or stalled (no buffer for 30 s),
and `done` when the file was read to its end. Exit status 0 when read to the
end without an error, 1 otherwise, 2 for a demuxer GStreamer does not have.
The tests judge the files the system writes by what an outside demuxer makes
of them: a muxer of GStreamer's own was written from the standards, not from
our reader.
"""
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, demuxer = sys.argv[1], sys.argv[2]
    Gst.init(None)
    pipeline = Gst.Pipeline.new("judge")
    source = Gst.ElementFactory.make("filesrc", None)
    demux = Gst.ElementFactory.make(demuxer, None)
    if demux is None:
        print(f"error no element {demuxer}")
        return 2
    source.set_property("location", path)
    pipeline.add(source)
    pipeline.add(demux)
    source.link(demux)

    pads = []
    # A demuxer that stops without an end or an error (some do on a cut-off
    # file) must not hold the test: no buffer for this long ends the read.
    stall_limit = 30.0
    progress = {"last": time.monotonic()}

    def count(pad, info, entry):
        buffer = info.get_buffer()
        progress["last"] = time.monotonic()
        entry["buffers"] += 1
        entry["bytes"] += buffer.get_size()
        return Gst.PadProbeReturn.OK

    def added(element, pad):
        if pad.get_direction() != Gst.PadDirection.SRC:
            return
        entry = {"pad": pad, "name": pad.get_name(), "caps": "", "buffers": 0, "bytes": 0}
        pads.append(entry)
        # Every pad drains into its own queue and sink, so that one stream
        # never waits on another's.
        queue = Gst.ElementFactory.make("queue", None)
        queue.set_property("max-size-buffers", 0)
        queue.set_property("max-size-time", 0)
        queue.set_property("max-size-bytes", 0)
        sink = Gst.ElementFactory.make("fakesink", None)
        sink.set_property("sync", False)
        pipeline.add(queue)
        pipeline.add(sink)
        queue.link(sink)
        queue.sync_state_with_parent()
        sink.sync_state_with_parent()
        pad.link(queue.get_static_pad("sink"))
        pad.add_probe(Gst.PadProbeType.BUFFER, count, entry)

    demux.connect("pad-added", added)
    # Parsers of one stream (wavparse, aiffparse) have their source pad from
    # the start and never announce it.
    for pad in demux.srcpads:
        added(demux, pad)
    loop = GLib.MainLoop()
    outcome = {"error": None, "done": False}

    def message(bus, msg):
        if msg.type == Gst.MessageType.ERROR:
            error, debug = msg.parse_error()
            outcome["error"] = f"{error.message} ({debug})" if debug else error.message
            loop.quit()
        elif msg.type == Gst.MessageType.EOS:
            outcome["done"] = True
            loop.quit()

    def watch():
        if time.monotonic() - progress["last"] > stall_limit:
            outcome["error"] = f"stalled: no buffer for {stall_limit:.0f} s"
            loop.quit()
            return False
        return True

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", message)
    GLib.timeout_add_seconds(1, watch)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    # The caps a pad settled on; a pad that never carried any shows what it could.
    for entry in pads:
        caps = entry["pad"].get_current_caps() or entry["pad"].query_caps(None)
        entry["caps"] = caps.to_string() if caps else ""
    # The length the file states, as the demuxer took it from its headers.
    known, duration = demux.query_duration(Gst.Format.TIME)
    pipeline.set_state(Gst.State.NULL)
    for entry in pads:
        caps = " ".join(entry["caps"].split())
        print(f"pad {entry['name']} {entry['buffers']} {entry['bytes']} {caps}")
    if known and duration >= 0:
        print(f"duration {duration}")
    if outcome["error"]:
        print("error " + " ".join(outcome["error"].split()))
    if outcome["done"]:
        print("done")
    return 0 if outcome["done"] and not outcome["error"] else 1


if __name__ == "__main__":
    sys.exit(main())
