"""Shared timing helpers for the benchmark scripts."""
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
