#!/usr/bin/env node
// Refreshes the vendored stop-word lists under third_party/stopwords-iso/:
// installs the npm package stopwords-iso 1.1.0 into a temporary directory
// (removed afterwards) and writes one file per language, "<code>.txt", with
// the list's words one per line in the collection's order. Run by hand, then
// run generate.mjs; the build reads neither the network nor these files.
//
//     node tools/stopwords/vendor.mjs

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { CODES, VENDOR_DIR } from './lists.mjs';

const PACKAGE = 'stopwords-iso';
const VERSION = '1.1.0';

const work = mkdtempSync(join(tmpdir(), 'quenda-stopwords-'));
try {
    execFileSync('npm', ['install', '--prefix', work, '--no-save', '--no-audit', '--no-fund',
                         '--ignore-scripts', `${PACKAGE}@${VERSION}`],
                 { stdio: ['ignore', 'ignore', 'inherit'] });
    const base = join(work, 'node_modules', PACKAGE);
    const installed = JSON.parse(readFileSync(join(base, 'package.json'), 'utf8')).version;
    if (installed !== VERSION) throw new Error(`expected ${PACKAGE} ${VERSION}, got ${installed}`);
    const collection = JSON.parse(readFileSync(join(base, 'stopwords-iso.json'), 'utf8'));
    for (const code of CODES) {
        const words = collection[code];
        if (!Array.isArray(words)) throw new Error(`no list for "${code}"`);
        for (const word of words) {
            // One word per line must read back as the same words.
            if (typeof word !== 'string' || word === '' || /[\r\n]/.test(word)) {
                throw new Error(`list "${code}" holds an entry that does not fit on a line`);
            }
        }
        writeFileSync(join(VENDOR_DIR, `${code}.txt`), words.join('\n') + '\n');
        console.log(`${code}: ${words.length} words`);
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
