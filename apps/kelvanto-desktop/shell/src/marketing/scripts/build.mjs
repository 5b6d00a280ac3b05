// Builds the page scripts: type-checks the TypeScript sources, bundles each entry into one
// self-contained script and writes the scripts (for the browser tests) and a C++ source holding
// them (for the program).
//   node build.mjs <out dir> [<generated .cpp>]
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../../..');
const require = createRequire(path.join(pageDir, 'package.json'));
const esbuild = require('esbuild');

// Shop scripts and the capture run themselves and take no argument; the creator scripts are
// function expressions of the number of days, which the program's wrapper calls.
export const SCRIPTS = [
  { name: 'capture', entry: 'capture.ts', form: 'expression' },
  { name: 'taobao', entry: 'taobao.ts', form: 'expression' },
  { name: 'pinduoduo', entry: 'pinduoduo.ts', form: 'expression' },
  { name: 'jd', entry: 'jd.ts', form: 'expression' },
  { name: 'channels', entry: 'channels.ts', form: 'function' },
  { name: 'douyin', entry: 'douyin.ts', form: 'function' },
  { name: 'xiaohongshu', entry: 'xiaohongshu.ts', form: 'function' },
];

const GLOBAL = '__kelvantoPageScript';

async function bundle({ entry, form }) {
  const result = await esbuild.build({
    entryPoints: [path.join(here, entry)],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: GLOBAL,
    target: 'es2020',
    platform: 'browser',
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    logLevel: 'error',
  });
  const body = result.outputFiles[0].text.trim();
  return form === 'function'
    ? `(function(days){${body}\nreturn ${GLOBAL}.default(days);})`
    : `(function(){${body}\nreturn ${GLOBAL}.default();})()`;
}

function cppArray(text) {
  const bytes = Buffer.from(text, 'utf8');
  const lines = [];
  for (let at = 0; at < bytes.length; at += 24) {
    // Bytes above 0x7f as character escapes, so that no value narrows into a plain char.
    lines.push(`    ${Array.from(bytes.subarray(at, at + 24), (byte) => (byte < 0x80 ? `${byte},` : `'\\x${byte.toString(16)}',`)).join('')}`);
  }
  lines.push('    0,');
  return lines.join('\n');
}

function cppSource(texts) {
  const parts = [
    '// Generated from the TypeScript page scripts at build time; do not edit.',
    '#include "marketing/compiled_scripts.hpp"',
    '',
    'namespace kel::marketing::compiled {',
    'namespace {',
  ];
  for (const { name, text } of texts) parts.push(`constexpr char ${name}_text[] = {\n${cppArray(text)}\n};`);
  parts.push('}  // namespace', '');
  for (const { name } of texts) {
    parts.push(`std::string_view ${name}() { return {${name}_text, sizeof ${name}_text - 1}; }`);
  }
  parts.push('', '}  // namespace kel::marketing::compiled', '');
  return parts.join('\n');
}

async function main() {
  const [outDir, cppFile] = process.argv.slice(2);
  if (!outDir) throw new Error('usage: node build.mjs <out dir> [<generated .cpp>]');
  execFileSync(process.execPath, [require.resolve('typescript/bin/tsc'), '-p', path.join(here, 'tsconfig.json')], {
    stdio: 'inherit',
  });
  mkdirSync(outDir, { recursive: true });
  const texts = [];
  for (const script of SCRIPTS) {
    const text = await bundle(script);
    writeFileSync(path.join(outDir, `${script.name}.js`), text);
    texts.push({ name: script.name, text });
  }
  if (cppFile) writeFileSync(cppFile, cppSource(texts));
}

main().catch((error) => {
  console.error(error instanceof Error ? error.message : error);
  process.exit(1);
});
