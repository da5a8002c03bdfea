#!/usr/bin/python3
"""The fan-out benchmark's reference: GStreamer's RTSP server with one shared
media, so that every client of /stream0 is fed from one pipeline.

gst_reference.py CLIP PORT [GROUP]
CLIP is an MP4 file of H.264, served on /stream0; GROUP, when given, is the
multicast group of /stream0m (ports 5000-5010). Prints "ready" once the
server listens, then serves until it is killed.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def Factory(clip):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        '( filesrc location="%s" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 )' % clip)
    factory.set_shared(True)
    return factory


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    clip, port = sys.argv[1], sys.argv[2]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("0.0.0.0")
    server.set_service(port)
    mounts = server.get_mount_points()
    mounts.add_factory("/stream0", Factory(clip))
    if len(sys.argv) == 4:
        # Multicast on a path of its own, whose description names the group.
        lower = GstRtsp.RTSPLowerTrans
        pool = GstRtspServer.RTSPAddressPool()
        pool.add_range(sys.argv[3], sys.argv[3], 5000, 5010, 16)
        factory = Factory(clip)
        factory.set_address_pool(pool)
        factory.set_protocols(lower.UDP_MCAST)
        mounts.add_factory("/stream0m", factory)
    if server.attach(None) == 0:
        sys.stderr.write("cannot listen on port %s\n" % port)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
