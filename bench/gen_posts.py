#!/usr/bin/env python3
"""Writes a list body of post-like records for the output benchmarks.

usage: gen_posts.py [count] > posts.json   (100000 records make about 35 MB)
"""
import json
import random
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
rng = random.Random(42)
words = ("launch spring sale new collection today our team caf\u00e9 weekend offer "
         "join us live <b>big</b> news & more thanks everyone update \u2728").split()
statuses = ["draft", "scheduled", "posted", "failed"]
platforms = ["twitter", "linkedin", "instagram", "facebook", "tiktok"]

out = sys.stdout
out.write("[")
for i in range(count):
    post = {
        "id": "post_%07d" % i,
        "title": " ".join(rng.choice(words) for _ in range(rng.randint(2, 5))),
        "caption": " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))),
        "status": rng.choice(statuses),
        "platforms": rng.sample(platforms, rng.randint(1, 3)),
        "scheduled_at": "2024-%02d-%02dT%02d:%02d:00Z" % (
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59)),
        "created_at": "2024-01-%02dT10:00:00.123Z" % rng.randint(1, 28),
        "account_id": "acc_%04d" % rng.randint(0, 9999),
        "metrics": {"likes": rng.randint(0, 100000), "shares": rng.randint(0, 500),
                    "ctr": round(rng.random() / 10, 6)},
        "published": rng.random() < 0.5,
        "error": None,
    }
    if i:
        out.write(",")
    out.write(json.dumps(post, ensure_ascii=False, separators=(", ", ": ")))
out.write("]")
