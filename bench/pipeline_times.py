"""What the pipeline benchmark (build/bench/kadrova_pipeline) reports of a
stage for a photo: the median of its times over some runs. For the dialog
benchmarks, which set the dialogs' waits beside the work's own."""
import os
import re
import shutil
import statistics
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def stage_ms(photo, runs, stage):
    """The median of what `stage` ("intake and scale" or "export") takes for
    the photo; None without that benchmark."""
    pipeline = os.path.join(ROOT, "build", "bench", "kadrova_pipeline")
    if not os.path.exists(pipeline):
        return None
    times = []
    out = tempfile.mkdtemp(prefix="kadrova-bench-")
    try:
        for k in range(runs):
            said = subprocess.run([pipeline, photo, os.path.join(out, "%d.jpg" % k)], capture_output=True,
                                  text=True).stdout
            found = re.search(re.escape(stage) + r" ([0-9.]+) ms", said)
            if not found:
                return None
            times.append(float(found.group(1)))
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return statistics.median(times)
