"""Which parts of a file the kernel's page cache holds, found without
reading any of it: the file mapped, and mincore asked about each page."""
import ctypes
import mmap
import os

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
LIBC.mmap.restype = ctypes.c_void_p
LIBC.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
LIBC.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]


def resident_pieces(path, piece):
    """How many pieces of `piece` bytes the file has, and the numbers of
    those of which the page cache holds any page."""
    size = os.path.getsize(path)
    if size == 0:
        return 0, []
    pages = (size + mmap.PAGESIZE - 1) // mmap.PAGESIZE
    vector = ctypes.create_string_buffer(pages)
    fd = os.open(path, os.O_RDONLY)
    try:
        address = LIBC.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
        if address in (None, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "mmap " + path)
        try:
            if LIBC.mincore(address, size, vector) != 0:
                raise OSError(ctypes.get_errno(), "mincore " + path)
        finally:
            LIBC.munmap(address, size)
    finally:
        os.close(fd)
    per_piece = piece // mmap.PAGESIZE
    resident = sorted({page // per_piece for page in range(pages) if vector.raw[page] & 1})
    return (size + piece - 1) // piece, resident
