"""Results do not depend on the instruction-set path (VARQUILL_ISA=baseline forces the 16-byte
kernels) or on the number of workers (the pool sizes itself from the process's CPU affinity)."""
import json
import os
import pathlib
import subprocess
import sys


TESTS = pathlib.Path(__file__).resolve().parent

# Every operator, both element types, every option mode it reads, on a panel large enough that
# the pool hands out many batches: 300 instruments x 600 days with NaN, one instrument without
# data and some infinities of both signs. The affinity is narrowed before _algo is imported,
# so the pool never sees more than one processor.
SCRIPT = """
import hashlib, json, os, sys
out, tests, pin = sys.argv[1], sys.argv[2], sys.argv[3] == "pin"
if pin:
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
import _algo
sys.path.insert(0, tests)
from reference import REGISTRY, generic_args, operators, result_for

groups, days = 300, 600
rng = np.random.default_rng(11)
base = rng.normal(0.5, 1.0, groups * days)
base[rng.random(base.size) < 0.1] = np.nan
base[rng.choice(base.size, 80, replace=False)] = np.inf
base[rng.choice(base.size, 80, replace=False)] = -np.inf
base[days:2 * days] = np.nan
results = {}
for dtype in (np.float64, np.float32):
    x = base.astype(dtype)
    for name in operators():
        args = generic_args(name, x)
        for flags in REGISTRY[name].flag_modes:
            _algo.set_ctx(groups=groups, flags=flags)
            r = result_for(name, x)
            getattr(_algo, name)(r, *args)
            results[f"{name}-{np.dtype(dtype).name}-{flags}"] = r.dtype.str + hashlib.sha256(r.tobytes()).hexdigest()
with open(out, "w") as f:
    json.dump(results, f)
print(json.dumps({"isa": _algo._isa, "cpus": len(os.sched_getaffinity(0))}))
"""


def run(tmp_path, label, isa=None, pin=False):
    env = {k: v for k, v in os.environ.items() if k != "VARQUILL_ISA"}
    if isa:
        env["VARQUILL_ISA"] = isa
    out = tmp_path / f"{label}.json"
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(out), str(TESTS), "pin" if pin else "all"],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1]), out


def test_same_bits_on_every_path_and_any_number_of_workers(tmp_path):
    runs = {label: run(tmp_path, label, **how) for label, how in [
        ("default", {}), ("baseline", {"isa": "baseline"}), ("one cpu", {"pin": True})]}
    assert runs["default"][0]["isa"] in ("avx2", "baseline")
    assert runs["baseline"][0]["isa"] == "baseline"
    assert runs["one cpu"][0]["cpus"] == 1
    expected = json.loads(runs["default"][1].read_text())
    for label in ("baseline", "one cpu"):
        got = json.loads(runs[label][1].read_text())
        assert sorted(got) == sorted(expected), label
        differ = [key for key in expected if got[key] != expected[key]]
        assert not differ, f"{label}: {differ}"
