"""Starts a grandchild that sleeps, prints both process ids, then either
sleeps itself ("hang") or exits at once while the grandchild keeps the
output pipe open ("exit")."""
import os
import subprocess
import sys
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "hang"
grandchild = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
sys.stdout.write("PIDS|%d|%d\n" % (os.getpid(), grandchild.pid))
sys.stdout.flush()
if mode == "exit":
    os._exit(0)
time.sleep(120)
