// The stop-word lists the library compiles in, by ISO 639-1 code, and where
// their vendored copies live.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CODES = ['en', 'fi', 'fr', 'de', 'el', 'hu', 'it', 'no', 'pt', 'ro', 'ru', 'es'];

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const VENDOR_DIR = join(ROOT, 'third_party/stopwords-iso');
