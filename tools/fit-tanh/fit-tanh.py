#!/usr/bin/env python3
"""Fits the saturator's tanh, x P(x^2) / Q(x^2), for the least largest
absolute error on |x| <= 9 (where tanh reaches 1 in float): a linearised
weighted least-squares fit, reweighted towards the largest errors (Lawson).
Prints P and Q, lowest power first. Needs python3-mpmath."""
import mpmath as mp

mp.mp.dps = 40
LIMIT = mp.mpf(9)
P_DEGREE, Q_DEGREE = 6, 3   # in s = x^2
NODES = 400

nodes = [LIMIT**2 * (1 - mp.cos(mp.pi * (k + 0.5) / NODES)) / 2 for k in range(NODES)]
# g(s) = tanh(sqrt s) / sqrt s, so that tanh x = x g(x^2)
target = [mp.tanh(mp.sqrt(s)) / mp.sqrt(s) for s in nodes]
weights = [mp.mpf(1)] * NODES
q_at = [mp.mpf(1)] * NODES

for _ in range(30):
    rows, rhs = [], []
    for k, s in enumerate(nodes):
        # absolute error of tanh is x times the error of g; floor x near 0
        w = weights[k] / q_at[k] * max(mp.sqrt(s), mp.mpf('0.05'))
        rows.append([w * s**i for i in range(P_DEGREE + 1)]
                    + [-w * target[k] * s**j for j in range(1, Q_DEGREE + 1)])
        rhs.append(w * target[k])
    a, b = mp.matrix(rows), mp.matrix(rhs)
    solution = mp.lu_solve(a.T * a, a.T * b)
    p = [solution[i] for i in range(P_DEGREE + 1)]
    q = [mp.mpf(1)] + [solution[P_DEGREE + 1 + j] for j in range(Q_DEGREE)]

    errors = []
    for k, s in enumerate(nodes):
        q_at[k] = sum(q[j] * s**j for j in range(Q_DEGREE + 1))
        errors.append(abs(mp.sqrt(s) * (sum(p[i] * s**i for i in range(P_DEGREE + 1)) / q_at[k] - target[k])))
    worst = max(errors)
    weights = [weights[k] * (errors[k] / worst) ** mp.mpf('0.5') + mp.mpf('1e-30') for k in range(NODES)]
    total = sum(weights)
    weights = [w * NODES / total for w in weights]

print("largest absolute error of the fit:", mp.nstr(worst, 3))
print("P:", ", ".join(mp.nstr(v, 20) for v in p))
print("Q:", ", ".join(mp.nstr(v, 20) for v in q))
