#!/usr/bin/env node
// Refreshes the vendored stop-word lists under third_party/stopwords-iso/:
// installs the npm package stopwords-iso 1.1.0 into a temporary directory
// (removed afterwards) and writes one file per language, "<code>.txt", with
// the list's words one per line in the collection's order. Run by hand, then
// run generate.mjs; the build reads neither the network nor these files.
//
//     node tools/stopwords/vendor.mjs

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { withNpmPackage } from '../npm_package.mjs';
import { CODES, VENDOR_DIR } from './lists.mjs';

const PACKAGE = 'stopwords-iso';
const VERSION = '1.1.0';

await withNpmPackage(PACKAGE, VERSION, (base) => {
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
});
