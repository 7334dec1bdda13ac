"""Network cameras for the tests, on loopback: an RTSP server (H.264 at 25
frames a second) and an HTTP server of multipart JPEG, the form IP cameras
and phone camera apps serve. Both show one solid colour that the test sets.

Run as a program; it prints "ready RTSP_PORT HTTP_PORT" once both listen and
then reads commands, one a line, on standard input:

    colour RRGGBB   show this colour from now on
    stall           the HTTP stream stays open but sends nothing more
    resume          the HTTP stream sends again
    quit            end

Paths: rtsp://127.0.0.1:PORT/cam, and on HTTP /video (open), /private
(needs the user "viewer" and --password), /clip.mp4 (a one-second H.264
file of --clip-colour), anything else is 404.
"""

import argparse
import base64
import os
import tempfile
import http.server
import socketserver
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

WIDTH, HEIGHT, FPS = 320, 240, 25
BOUNDARY = "lumitestframe"


class Picture:
    """The colour shown, and its JPEG, made once per colour."""

    def __init__(self, colour):
        self.lock = threading.Lock()
        self.stalled = False
        self.sources = []
        self.set(colour)

    def set(self, colour):
        jpeg = jpeg_of(colour)
        with self.lock:
            self.colour = colour
            self.jpeg = jpeg
            sources = list(self.sources)
        for source in sources:
            source.set_property("foreground-color", 0xFF000000 | colour)


def jpeg_of(colour):
    pipeline = Gst.parse_launch(
        "videotestsrc num-buffers=1 pattern=solid-color foreground-color=%d ! "
        "video/x-raw,width=%d,height=%d ! jpegenc ! appsink name=out"
        % (0xFF000000 | colour, WIDTH, HEIGHT))
    sink = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    sample = sink.emit("pull-sample")
    buffer = sample.get_buffer()
    data = buffer.extract_dup(0, buffer.get_size())
    pipeline.set_state(Gst.State.NULL)
    return data


def make_clip(colour, folder):
    """A one-second MP4 file of one colour, as a web server holds one."""
    path = os.path.join(folder, "clip.mp4")
    pipeline = Gst.parse_launch(
        "videotestsrc num-buffers=%d pattern=solid-color foreground-color=%d ! "
        "video/x-raw,width=%d,height=%d,framerate=%d/1 ! x264enc ! mp4mux ! filesink location=%s"
        % (FPS, 0xFF000000 | colour, WIDTH, HEIGHT, FPS, path))
    pipeline.set_state(Gst.State.PLAYING)
    pipeline.get_bus().timed_pop_filtered(30 * Gst.SECOND,
                                          Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    with open(path, "rb") as clip:
        return clip.read()


def http_handler(picture, password, clip):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            if self.path == "/clip.mp4":
                self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Content-Length", str(len(clip)))
                self.end_headers()
                try:
                    self.wfile.write(clip)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return
            if self.path == "/private":
                wanted = "Basic " + base64.b64encode(("viewer:%s" % password).encode()).decode()
                if self.headers.get("Authorization") != wanted:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                    self.end_headers()
                    return
            elif self.path != "/video":
                self.send_response(404)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY)
            self.end_headers()
            try:
                while True:
                    with picture.lock:
                        jpeg, stalled = picture.jpeg, picture.stalled
                    if not stalled:
                        self.wfile.write(("--%s\r\nContent-Type: image/jpeg\r\n"
                                          "Content-Length: %d\r\n\r\n"
                                          % (BOUNDARY, len(jpeg))).encode())
                        self.wfile.write(jpeg + b"\r\n")
                        self.wfile.flush()
                    time.sleep(1 / FPS)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    return Handler


class HttpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtsp-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--password", default="secret")
    parser.add_argument("--colour", default="FF0000")
    parser.add_argument("--clip-colour", default="FF00FF")
    args = parser.parse_args()

    Gst.init(None)
    picture = Picture(int(args.colour, 16))

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.rtsp_port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( videotestsrc name=src is-live=true pattern=solid-color foreground-color=%d ! "
        "video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )"
        % (0xFF000000 | picture.colour, WIDTH, HEIGHT, FPS, FPS))
    factory.set_shared(True)

    def configured(_factory, media):
        source = media.get_element().get_by_name("src")
        with picture.lock:
            picture.sources.append(source)
        source.set_property("foreground-color", 0xFF000000 | picture.colour)

    factory.connect("media-configure", configured)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen for RTSP on port %d" % args.rtsp_port)

    with tempfile.TemporaryDirectory() as folder:
        clip = make_clip(int(args.clip_colour, 16), folder)
    web = HttpServer(("127.0.0.1", args.http_port), http_handler(picture, args.password, clip))
    threading.Thread(target=web.serve_forever, daemon=True).start()

    loop = GLib.MainLoop()

    def command(channel, _condition):
        line = channel.readline()
        words = line.split()
        if not line or words == ["quit"]:
            loop.quit()
            return False
        if words[0] == "colour":
            picture.set(int(words[1], 16))
        elif words[0] in ("stall", "resume"):
            with picture.lock:
                picture.stalled = words[0] == "stall"
        print("done", flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                      command)
    print("ready %d %d" % (server.get_bound_port(), web.server_address[1]), flush=True)
    loop.run()
    web.shutdown()


if __name__ == "__main__":
    main()
