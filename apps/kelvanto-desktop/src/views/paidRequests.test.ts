// Every request that makes or charges something (a job, an operation, a run, a task, an upload)
// goes out through the kept request (api/keptRequest.ts): the same id until settled, one in flight,
// for the account that asked, with a time limit. This check reads the page's sources and fails on
// such a request sent another way: its address used outside the one function that sends it, or
// that function called other than inside `sendKept` (or a wrapper that calls it).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'viewTestKit.tsx' ? [path] : [];
  });
}

// The paid or creating requests: the function that sends each, the file it lives in, and a piece of
// its address found nowhere else.
const PAID: Array<{ sender: string; file: string; address: string }> = [
  { sender: 'submitTalkingOperation', file: 'views/media/mediaApi.ts', address: '/v1/talking/projects/${enc(project)}/operations' },
  { sender: 'submitClips', file: 'views/media/mediaApi.ts', address: '/v1/drama/cloud/intents/clip/batch' },
  { sender: 'createJob', file: 'views/media/mediaApi.ts', address: "'/v1/media/jobs'" },
  { sender: 'queueUpscale', file: 'views/media/mediaApi.ts', address: '/v1/media/topaz/queue' },
  { sender: 'createTalkingProduction', file: 'views/media/mediaApi.ts', address: "'/v1/talking-productions'" },
  { sender: 'createDramaProject', file: 'views/media/mediaApi.ts', address: '/v1/drama/projects?response=project' },
  { sender: 'createDraftView', file: 'views/media/dramaSubjects.ts', address: "'/v1/drama/draft-views'" },
  { sender: 'createRegistration', file: 'views/media/dramaSubjects.ts', address: "'/v1/drama/registrations'" },
  { sender: 'createFilmProduction', file: 'views/media/dramaFilm.ts', address: "'/v1/drama/productions'" },
  { sender: 'composeFilm', file: 'views/media/dramaFilm.ts', address: '/compose`' },
  { sender: 'runAutomation', file: 'views/scheduled/automationApi.ts', address: '/run`' },
  { sender: 'uploadDocument', file: 'views/knowledge/knowledgeApi.ts', address: '/documents/upload' },
  { sender: 'createContractTask', file: 'views/bresko-contract/contractApi.ts', address: "'/v1/bresko-contract/tasks'" },
  { sender: 'prepareAnalysis', file: 'views/marketing/marketingApi.ts', address: '/v1/marketing/studio/analysis/prepare' },
];

// Views whose paid requests move onto the kept request in a change of their own: a call there is
// checked once the view uses the kept request at all. Remove an entry when its view has moved.
const MOVING_ELSEWHERE: string[] = [];

// Calls of the kept request, and the wrappers that make them.
const KEPT = /\b(sendKept|sameProductionRequest|sameSubjectRequest)\s*\(/;
const WRAPPERS = { sameProductionRequest: 'views/media/localState.ts', sameSubjectRequest: 'views/media/localState.ts' };

// The uses of `sender` in `source` that are not inside a kept request: the line and the two before
// it (a kept request spread over lines) must name one. Any use counts, not only a call: a sender
// handed on (`.then(sender)`, `const start = sender`) is sent elsewhere. Imports are no use.
export function unkeptCalls(source: string, sender: string): string[] {
  const lines = source.replace(/^import\s[\s\S]*?\sfrom\s*['"][^'"\n]*['"];?/gm, (m) => m.replace(/[^\n]/g, '')).split('\n');
  const use = new RegExp(`(?<![\\w.$'"])${sender}\\b(?!\\s*:)`);
  const found: string[] = [];
  lines.forEach((line, index) => {
    if (/^\s*(\/\/|\*)/.test(line) || !use.test(line) || new RegExp(`function\\s+${sender}\\b`).test(line)) return;
    if (!lines.slice(Math.max(0, index - 2), index + 1).some((l) => KEPT.test(l))) found.push(`${index + 1}: ${line.trim()}`);
  });
  return found;
}

// An address written with any quote: '/v1/x', "/v1/x" and `/v1/x` are the same request.
const sendsTo = (address: string) => new RegExp(address.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/^'|'$/g, '[\'"`]'));

const files = sources(SRC).map((path) => ({ path: relative(SRC, path).split('\\').join('/'), text: readFileSync(path, 'utf8') }));
const moved = (path: string) => !MOVING_ELSEWHERE.includes(path) || /from '[./]*\/?api\/keptRequest'/.test(files.find((f) => f.path === path)?.text ?? '');

describe('paid requests go through the kept request', () => {
  it.each(PAID)('$sender is sent from $file alone, and called only inside a kept request', ({ sender, file, address }) => {
    const home = files.find((f) => f.path === file);
    expect(home?.text).toContain(`function ${sender}(`);
    expect(home?.text).toContain(address);
    expect(files.filter((f) => f.path !== file && sendsTo(address).test(f.text)).map((f) => f.path)).toEqual([]);
    const offences = files.filter((f) => moved(f.path)).flatMap((f) => unkeptCalls(f.text, sender).map((line) => `${f.path}:${line}`));
    expect(offences).toEqual([]);
  });

  it.each(Object.entries(WRAPPERS))('%s sends through sendKept', (wrapper, file) => {
    const text = files.find((f) => f.path === file)!.text;
    const body = text.slice(text.indexOf(`function ${wrapper}`)).split('\n}')[0]!;
    expect(body).toMatch(/\bsendKept\(/);
  });

  it.each([
    ['const job = await createJob(op, title, inputs, id);', 1],
    ['await sendKept(scope, () => createJob(op, title, inputs, id));', 0],
    ['const job = await sendKept(\n  scope,\n  () => createJob(op, title, inputs, id),\n);', 0],
    ['// createJob(op) is sent through the kept request', 0],
    ['export async function createJob(operation: string) {', 0],
    ["import {\n  cancelJob,\n  createJob,\n} from './mediaApi';", 0],
    ['const start = createJob;\nawait start(op, title, inputs, id);', 1],
    ['await prepare().then(createJob);', 1],
    ['const calls = { createJob: 1 };', 0],
  ])('finds %j unkept %i time(s)', (source, count) => {
    expect(unkeptCalls(source, 'createJob')).toHaveLength(count);
  });

  it.each(["'/v1/media/jobs'", '"/v1/media/jobs"', '`/v1/media/jobs`'])('takes %s for the address of a paid request', (written) => {
    expect(sendsTo("'/v1/media/jobs'").test(`productRequest(${written}, { method: 'POST' })`)).toBe(true);
    expect(sendsTo("'/v1/media/jobs'").test(`productRequest(${written.slice(0, -1)}/cancel${written.slice(-1)})`)).toBe(false);
  });
});
