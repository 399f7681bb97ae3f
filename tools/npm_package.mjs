// Installs one exact version of an npm package into a temporary directory,
// hands its installed folder to `use`, and removes the directory afterwards.
// Shared by the scripts that regenerate compiled-in data; the build itself
// never reaches the network.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function withNpmPackage(name, version, use) {
    const work = mkdtempSync(join(tmpdir(), 'quenda-npm-'));
    try {
        execFileSync('npm', ['install', '--prefix', work, '--no-save', '--no-audit', '--no-fund',
                             '--ignore-scripts', `${name}@${version}`],
                     { stdio: ['ignore', 'ignore', 'inherit'] });
        const base = join(work, 'node_modules', name);
        const installed = JSON.parse(readFileSync(join(base, 'package.json'), 'utf8')).version;
        if (installed !== version) throw new Error(`expected ${name} ${version}, got ${installed}`);
        return await use(base);
    } finally {
        rmSync(work, { recursive: true, force: true });
    }
}
