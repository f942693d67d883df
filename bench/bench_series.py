"""ts_backfill against pandas ffill and bottleneck push; per-call overhead of ts_ref."""
import numpy as np
import pandas as pd
import bottleneck as bn

import _algo
from common import GROUPS, DAYS, Case, panel


def cases():
    out = []
    for dtype in (np.float64, np.float32):
        tag = np.dtype(dtype).name
        x = panel(dtype, nan_ratio=0.1)
        r = np.empty_like(x)
        x2 = x.reshape(GROUPS, DAYS)
        frame = pd.DataFrame(x2.T)  # one column per instrument

        def ours(r=r, x=x):
            _algo.set_ctx(groups=GROUPS, flags=0)
            _algo.ts_backfill(r, x)

        out.append(Case(f"ts_backfill {tag}", ours, {
            "bn.push": lambda x2=x2: bn.push(x2, axis=1),
            "pandas.ffill": lambda f=frame: f.ffill(),
        }, refs={"copy": lambda x=x, r=r: np.copyto(r, x)}))

    a = np.ones(10)
    b = np.ones(10)
    r10 = np.empty(10)
    _algo.reset_ctx()
    out.append(Case("ts_ref call overhead (10 elements)", lambda: _algo.ts_ref(r10, a, 1),
                    {"np.add(out=)": lambda: np.add(a, b, out=r10)}, number=20000))
    return out
