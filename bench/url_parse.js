// Node's URL over the same cases as bench_url_parse: prints the best of five
// runs in nanoseconds per URL.
'use strict';
const fs = require('fs');

const [file, passesArg] = process.argv.slice(2);
const passes = Number(passesArg || 2000);
const cases = [];
for (const test of JSON.parse(fs.readFileSync(file, 'utf8'))) {
    if (typeof test !== 'object' || test.failure) continue;
    // Lone surrogates become U+FFFD on the C++ side too.
    cases.push([test.input.toWellFormed(), test.base === null ? null : test.base.toWellFormed()]);
}

let checksum = 0;
let best = Infinity;
for (let run = 0; run < 5; run++) {
    const start = process.hrtime.bigint();
    for (let pass = 0; pass < passes; pass++) {
        for (const [input, base] of cases) {
            const u = base === null ? new URL(input) : new URL(input, base);
            checksum += u.href.length;
        }
    }
    const ns = Number(process.hrtime.bigint() - start) / (passes * cases.length);
    best = Math.min(best, ns);
}
console.log(best.toFixed(1));
console.error(`node: ${cases.length} cases x ${passes} passes, checksum ${checksum}`);
