"""Shared timing and memory helpers for the benchmark scripts."""
import ctypes
import gc
import statistics
import time


def best_of(fn, repeat=5):
    """The fastest of `repeat` runs, in seconds: the least disturbed by the rest of the machine."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def report(label, ours, reference):
    print(f"{label:<48} ours {ours * 1e3:9.2f} ms   pandas {reference * 1e3:9.2f} ms   "
          f"ratio {reference / ours:6.2f}x")


def median_of(fn, repeat=5):
    """The median of `repeat` runs, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def _resident(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise OSError(f"/proc/self/status has no {field}")


def peak_memory(fn):
    """The most resident memory a call adds, in bytes: the process's high-water mark during the
    call over its resident size before it. Counts every allocation (numpy, pandas, the extension
    modules' C++), unlike tracemalloc; the heap's free pages go back to the system first, so that
    memory freed by an earlier run is not reused unseen."""
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    before = _resident("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the high-water mark starts again from the current resident size
    fn()
    return _resident("VmHWM") - before


def compare(label, ours, reference, repeat=5, unit="ms"):
    """Times both sides (medians of `repeat` runs) and their peak memory, and prints one line:
    the times, how many times faster ours is (below 1: slower) and the memory of each side."""
    scale = {"ms": 1e3, "s": 1.0}[unit]
    ours_seconds, reference_seconds = median_of(ours, repeat), median_of(reference, repeat)
    ours_memory, reference_memory = peak_memory(ours), peak_memory(reference)
    print(f"{label:<52} ours {ours_seconds * scale:8.2f} {unit}   reference {reference_seconds * scale:8.2f} {unit}   "
          f"ratio {reference_seconds / ours_seconds:5.2f}x   peak memory ours {ours_memory / 2**20:6.1f} MiB, "
          f"reference {reference_memory / 2**20:6.1f} MiB")
    return ours_seconds, reference_seconds
