"""Prints one progress line per second, each carrying its own print time
(milliseconds since the epoch) so the reader can measure how late it sees it."""
import sys
import time

count = int(sys.argv[1]) if len(sys.argv) > 1 else 3
for i in range(count):
    sys.stdout.write("PROGRESS|%d|step_%d|%d\n" % (i * 10, i, int(time.time() * 1000)))
    sys.stdout.flush()
    time.sleep(1.0)
