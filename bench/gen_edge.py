#!/usr/bin/env python3
"""Writes a list body of random records for comparing outputs before and
after a change to the reader, the writer or the table: strings with every
escape, raw invalid UTF-8 and U+2028/U+2029 (raw and escaped), <, > and &;
numbers of every form; literals; nesting to depth five; objects with a
duplicate key. bench/README.md ("Output checksums") gives the checksums.

usage: gen_edge.py SEED RECORDS > body.json   (60,000 records make 56 MB)
"""
import random, sys, json
rng = random.Random(int(sys.argv[1]))
pieces = ['a', 'caf\u00e9', '\u2728', '\u2028', '\u2029', '<b>', '&amp;', '"', '\\', '/', '\x7f', '\u0085', '\u00a0', 'x'*20, '\U0001F600', ' ']
raw_pieces = [b'\xff', b'\xc3', b'\xe2\x80', b'\xed\xa0\x80', b'\xf4\x90\x80\x80', b'\xe2\x80\xa8', b'\xe2\x9c\xa8']
esc = ['\\n', '\\t', '\\u0001', '\\u001f', '\\ud83d\\ude00', '\\ud800', '\\udc00x', '\\u2028', '\\/', '\\"', '\\\\', '\\b', '\\f', '\\r', '\\u00e9', '\\u003c']
def s():
    out = b'"'
    for _ in range(rng.randint(0, 12)):
        r = rng.random()
        if r < 0.5: out += json.dumps(rng.choice(pieces), ensure_ascii=False)[1:-1].encode()
        elif r < 0.7: out += rng.choice(raw_pieces)
        else: out += rng.choice(esc).encode()
    return out + b'"'
nums = ['0', '-0', '-0.0', '1', '-1', '123456789012345', '1234567890123456789', '1e400' if False else '1e300', '1e-300', '4.9e-324', '2.5e-324', '0.1', '0.071602',
        '1E5', '1e+5', '1.5e-7', '123.456e3', '9007199254740993', '0.000001', '1e21', '1e-7', '12345678901234567890123', '3.141592653589793238', '1.0', '100', '-12.5E+0002']
def num(): return rng.choice(nums).encode()
def val(d):
    r = rng.random()
    if d > 4 or r < 0.35: return s()
    if r < 0.55: return num()
    if r < 0.6: return rng.choice([b'true', b'false', b'null'])
    if r < 0.8:
        return b'[' + b','.join(val(d+1) for _ in range(rng.randint(0, 5))) + b']'
    keys = [s() for _ in range(rng.randint(0, 6))]
    if keys and rng.random() < 0.2: keys.append(keys[0])
    return b'{' + b','.join(k + b':' + val(d+1) for k in keys) + b'}'
recs = []
for i in range(int(sys.argv[2])):
    keys = [b'"id"', b'"name"', b'"v"', b'"w"', s()]
    recs.append(b'{' + b', '.join(k + b': ' + val(1) for k in keys) + b'}')
sys.stdout.buffer.write(b'[' + b',\n '.join(recs) + b']')
