"""The frames of a Tessaly project file (.tpj) as numpy arrays.

    import tessaly
    clip = tessaly.open("movie.tpj", colour="rgb")
    print(len(clip), clip.fps, clip.width, clip.height, clip.sar)
    frame = clip[5000]          # height x width x 3, rows top-down, R G B

A clip is a sequence: len(), clip[n] (negative n from the end), clip[a:b:c] (a
clip of those frames, read when asked for) and iteration. Every frame is exactly
the frame of that number that a Save AVI run of the project writes (see
libtessaly-serve's tessaly_serve.h); whatever goes wrong raises tessaly.Error with
the library's message.

Colours: "rgb" gives height x width x 3 uint8 arrays, rows top-down, channels R, G,
B; "yuy2" gives the packed 4:2:2 frames as height x width x 2 uint8 arrays:
[..., 0] is Y, [..., 1] is U at even columns and V at odd ones (Y0 U Y1 V).

This is ctypes over libtessaly-serve.so.1 (interface 1.1 or later).
"""
import ctypes
import fractions
import threading

import numpy

__all__ = ["open", "Clip", "Error"]

try:
    from . import _library
    _paths = list(_library.PATHS)
except ImportError:  # pragma: no cover - a copy without the generated file
    _paths = []
_paths.append("libtessaly-serve.so.1")

_RGB24, _YUY2 = 1, 2
_COLOURS = {"rgb": _RGB24, "yuy2": _YUY2}


class Error(Exception):
    """A failure of libtessaly-serve: str() is its message, .status its status name."""

    def __init__(self, message, status="argument"):
        super().__init__(message)
        self.status = status


class _Properties(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("frame_count", ctypes.c_int64),
        ("frame_rate_num", ctypes.c_int),
        ("frame_rate_den", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("colour_space", ctypes.c_int),
        ("field_order", ctypes.c_int),
        ("frame_bytes", ctypes.c_size_t),
        ("row_bytes", ctypes.c_size_t),
        ("source_count", ctypes.c_int),
        ("complete", ctypes.c_int),
        ("sar_num", ctypes.c_int),
        ("sar_den", ctypes.c_int),
        ("colour_matrix", ctypes.c_int),
        ("colour_range", ctypes.c_int),
        ("time_base_num", ctypes.c_int64),
        ("time_base_den", ctypes.c_int64),
    ]


_lib = None
_lib_lock = threading.Lock()


def _library_handle():
    global _lib
    with _lib_lock:
        if _lib is not None:
            return _lib
        errors = []
        for path in _paths:
            try:
                lib = ctypes.CDLL(path)
                break
            except OSError as e:
                errors.append(str(e))
        else:
            raise Error("libtessaly-serve cannot be loaded: " + "; ".join(errors), "open")
        if not hasattr(lib, "tessaly_serve_get_properties"):
            raise Error("libtessaly-serve is older than 1.1", "open")
        handle = ctypes.c_void_p
        lib.tessaly_serve_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(handle)]
        lib.tessaly_serve_close.argtypes = [handle]
        lib.tessaly_serve_close.restype = None
        lib.tessaly_serve_message.argtypes = [handle]
        lib.tessaly_serve_message.restype = ctypes.c_char_p
        lib.tessaly_serve_status_name.argtypes = [ctypes.c_int]
        lib.tessaly_serve_status_name.restype = ctypes.c_char_p
        lib.tessaly_serve_get_frame.argtypes = [handle, ctypes.c_int64, ctypes.c_void_p, ctypes.c_size_t]
        lib.tessaly_serve_get_properties.argtypes = [handle, ctypes.POINTER(_Properties)]
        lib.tessaly_serve_version.restype = ctypes.c_uint
        if lib.tessaly_serve_version() >> 8 < 0x101:
            raise Error("libtessaly-serve is older than 1.1", "open")
        _lib = lib
        return lib


def version():
    """The library's version as "major.minor.patch"."""
    v = _library_handle().tessaly_serve_version()
    return "%d.%d.%d" % (v >> 16, (v >> 8) & 255, v & 255)


class _Handle:
    """One open project: used by one thread at a time (the lock)."""

    def __init__(self, path, colour_space):
        self.lib = _library_handle()
        self.lock = threading.Lock()
        self.s = ctypes.c_void_p()
        status = self.lib.tessaly_serve_open(path.encode(), colour_space, ctypes.byref(self.s))
        if status != 0:
            message = self.message()
            self.close()
            raise Error(message, self.lib.tessaly_serve_status_name(status).decode())
        p = _Properties()
        p.size = ctypes.sizeof(p)
        if self.lib.tessaly_serve_get_properties(self.s, ctypes.byref(p)) != 0:
            message = self.message()
            self.close()
            raise Error(message)
        self.properties = p

    def message(self):
        return self.lib.tessaly_serve_message(self.s).decode(errors="replace")

    def frame(self, n):
        p = self.properties
        out = numpy.empty(p.frame_bytes, dtype=numpy.uint8)
        with self.lock:
            if not self.s:
                raise Error("the clip is closed")
            status = self.lib.tessaly_serve_get_frame(self.s, n, out.ctypes.data, out.nbytes)
            if status != 0:
                raise Error(self.message(), self.lib.tessaly_serve_status_name(status).decode())
        if p.colour_space == _RGB24:  # BGR, rows bottom-up
            return numpy.ascontiguousarray(out.reshape(p.height, p.width, 3)[::-1, :, ::-1])
        return out.reshape(p.height, p.width, 2)

    def close(self):
        with self.lock:
            if self.s:
                self.lib.tessaly_serve_close(self.s)
                self.s = ctypes.c_void_p()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


class Clip:
    """Frames of a project (or a slice of them). See the module's help."""

    def __init__(self, handle, frames):
        self._handle = handle
        self._frames = frames  # a range of the project's frame numbers
        p = handle.properties
        self.width = p.width
        self.height = p.height
        self.fps = fractions.Fraction(p.frame_rate_num, p.frame_rate_den)
        self.sar = fractions.Fraction(p.sar_num, p.sar_den) if p.sar_num > 0 else None
        self.colour = "rgb" if p.colour_space == _RGB24 else "yuy2"
        # ISO/IEC 23091-2 matrix code (1 BT.709, 5/6 BT.601; 0 RGB) and range.
        self.colour_matrix = p.colour_matrix
        self.full_range = p.colour_range == 2
        self.field_order = ("progressive", "top_first", "bottom_first")[p.field_order]
        self.complete = bool(p.complete)

    def __len__(self):
        return len(self._frames)

    def __getitem__(self, key):
        if isinstance(key, slice):
            return Clip(self._handle, self._frames[key])
        try:
            n = self._frames[key]
        except IndexError:
            raise IndexError("frame %r is outside the clip's %d frames" % (key, len(self._frames))) from None
        return self._handle.frame(n)

    def __iter__(self):
        for n in self._frames:
            yield self._handle.frame(n)

    def time(self, i):
        """The time stamp of frame i of this clip, in seconds, as a Fraction."""
        p = self._handle.properties
        return fractions.Fraction(self._frames[i] * p.time_base_num, p.time_base_den)

    def close(self):
        """Closes the project (for every slice of it)."""
        self._handle.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<tessaly.Clip %d frames %dx%d %s at %s fps>" % (len(self), self.width, self.height, self.colour,
                                                                 self.fps)


def open(path, colour="rgb"):  # noqa: A001 - the module's entry point
    """Opens a project file: a Clip of all its frames, in colour "rgb" or "yuy2"."""
    if colour not in _COLOURS:
        raise Error("colour must be \"rgb\" or \"yuy2\", not %r" % (colour,))
    handle = _Handle(str(path), _COLOURS[colour])
    return Clip(handle, range(handle.properties.frame_count))
