// Which dropped, pasted or picked files a message can carry, and how each travels: PDF and
// Office files are uploaded at once and go as references; other accepted files go inline;
// audio goes as a recording message. The checks run in a fixed order, one message per refusal.
import { hasOwnKey } from '../../util/own';

const MIB = 1024 * 1024;
export const MAX_ATTACHMENTS = 8;
const OFFICE_MAX = 100 * MIB;
const OTHER_MAX = 10 * MIB;
const INLINE_TOTAL = 24 * MIB;
const ALL_TOTAL = 100 * MIB;
const RECORDING_MAX = 512 * MIB;

const IMAGES = ['png', 'jpg', 'jpeg', 'gif', 'webp'];
const TEXT_LIKE = ['txt', 'md', 'markdown', 'csv', 'tsv', 'json', 'jsonl', 'xml', 'yaml', 'yml', 'log', 'html', 'htm', 'css', 'js', 'ts', 'py', 'srt', 'vtt', 'ini', 'toml', 'sql'];
const AUDIO = ['m4a', 'mp3', 'wav', 'aac', 'flac', 'ogg', 'opus'];
// What a contract workflow can carry: the documents the service takes as uploads.
const CONTRACT_DOCUMENTS = ['pdf', 'docx'];

export type Transport = 'pdf' | 'office' | 'inline' | 'recording';

export interface Candidate {
  name: string;
  size: number;
}

export interface Attached {
  name: string;
  size: number;
  transport: Transport;
}

export interface AttachContext {
  pdfMaxMb: number;
  contractWorkflow: boolean;
  pendingRecording: boolean;
}

export const DEFAULT_PDF_MAX_MB = 50;
export const DEFAULT_PDF_MAX_PAGES = 100;
export const PENDING_RECORDING = 'This conversation already has a pending recording.';
export const RECORDING_LIMIT = 'The recording is empty or exceeds the transcription upload limit.';
export const CONTRACT_ONLY = 'Use a PDF or document for this contract workflow.';

export function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function transportOf(name: string): Transport | null {
  const ext = extension(name);
  if (ext === 'pdf') return 'pdf';
  if (ext === 'docx' || ext === 'xlsx') return 'office';
  if (AUDIO.includes(ext)) return 'recording';
  if (IMAGES.includes(ext) || TEXT_LIKE.includes(ext)) return 'inline';
  return null;
}

export function megabytes(bytes: number): string {
  const mb = bytes / MIB;
  return Number.isInteger(mb) ? String(mb) : mb.toFixed(1);
}

// Each refusal is a message (an English template and its values) for the translator.
export interface Refusal {
  template: string;
  values: Record<string, string | number>;
}

export function planAttachments<T extends Candidate>(existing: Attached[], files: T[], ctx: AttachContext): { accepted: Array<{ file: T; transport: Transport }>; refusals: Refusal[] } {
  const accepted: Array<{ file: T; transport: Transport }> = [];
  const refusals: Refusal[] = [];
  let count = existing.filter((a) => a.transport !== 'recording').length;
  let inline = existing.filter((a) => a.transport === 'inline').reduce((n, a) => n + a.size, 0);
  let total = existing.filter((a) => a.transport !== 'recording').reduce((n, a) => n + a.size, 0);
  let recording = ctx.pendingRecording || existing.some((a) => a.transport === 'recording');
  let countRefused = false;
  const refuse = (template: string, values: Record<string, string | number> = {}) => refusals.push({ template, values });
  for (const file of files) {
    const name = file.name;
    const transport = transportOf(name);
    const ext = extension(name);
    if (ctx.contractWorkflow && !CONTRACT_DOCUMENTS.includes(ext)) {
      refuse(CONTRACT_ONLY);
      continue;
    }
    if (transport === 'recording') {
      if (recording) refuse(PENDING_RECORDING);
      else if (file.size <= 0 || file.size > RECORDING_MAX) refuse(RECORDING_LIMIT);
      else {
        recording = true;
        accepted.push({ file, transport });
      }
      continue;
    }
    if (count >= MAX_ATTACHMENTS) {
      // One message names the first file that did not fit.
      if (!countRefused) refuse('{name} skipped — a message can contain up to 8 attachments', { name });
      countRefused = true;
      continue;
    }
    const pdfLimit = ctx.pdfMaxMb > 0 ? ctx.pdfMaxMb : DEFAULT_PDF_MAX_MB;
    if (transport === 'pdf' && file.size > pdfLimit * MIB) {
      refuse('{name} skipped — {size} MB is over your {limit} MB limit (Settings → Token savings)', { name, size: megabytes(file.size), limit: pdfLimit });
      continue;
    }
    if (transport === null) {
      refuse('{name} skipped — this file type is not supported', { name });
      continue;
    }
    if (transport === 'office' && file.size > OFFICE_MAX) {
      refuse('{name} skipped — Office files must be 100 MB or smaller', { name });
      continue;
    }
    if (transport === 'inline' && file.size > OTHER_MAX) {
      refuse('{name} skipped — files other than PDF, DOCX or XLSX must be 10 MB or smaller', { name });
      continue;
    }
    if (transport === 'inline' && inline + file.size > INLINE_TOTAL) {
      refuse('{name} skipped — inline attachments must total 24 MB or smaller', { name });
      continue;
    }
    if (total + file.size > ALL_TOTAL) {
      refuse('{name} skipped — attachments must total 100 MB or smaller', { name });
      continue;
    }
    count += 1;
    total += file.size;
    if (transport === 'inline') inline += file.size;
    accepted.push({ file, transport });
  }
  return { accepted, refusals };
}

// After an upload the service tells how many pages a PDF has; long ones stay, with a notice.
export function pageBudgetNotice(name: string, pages: number, maxPages: number): Refusal | null {
  const limit = maxPages > 0 ? maxPages : DEFAULT_PDF_MAX_PAGES;
  if (!(pages > limit)) return null;
  return {
    template: '{name} attached — {pages} pages exceeds your {limit}-page local reading budget. Kelvanto will keep the file and process it in sections when needed.',
    values: { name, pages, limit },
  };
}

export function fillRefusal(r: Refusal): string {
  return r.template.replace(/\{(\w+)\}/g, (m, key: string) => (hasOwnKey(r.values, key) ? String(r.values[key]) : m));
}
