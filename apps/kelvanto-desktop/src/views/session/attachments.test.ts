import { describe, expect, it } from 'vitest';
import { fillRefusal, pageBudgetNotice, planAttachments, type Attached, type AttachContext } from './attachments';

const MB = 1024 * 1024;
const ctx: AttachContext = { pdfMaxMb: 50, contractWorkflow: false, pendingRecording: false };
const files = (...spec: Array<[string, number]>) => spec.map(([name, mb]) => ({ name, size: Math.round(mb * MB) }));

describe('planAttachments', () => {
  const cases: Array<{ name: string; existing?: Attached[]; files: Array<{ name: string; size: number }>; ctx?: Partial<AttachContext>; accepted: string[]; messages: string[] }> = [
    {
      name: 'nine files keep the first eight and name the first refused one',
      files: files(...Array.from({ length: 9 }, (_, i) => [`note${i + 1}.txt`, 0.01] as [string, number])),
      accepted: Array.from({ length: 8 }, (_, i) => `note${i + 1}.txt`),
      messages: ['note9.txt skipped — a message can contain up to 8 attachments'],
    },
    {
      name: 'files already attached count toward the eight',
      existing: Array.from({ length: 7 }, (_, i) => ({ name: `a${i}.png`, size: 1000, transport: 'inline' as const })),
      files: files(['b.png', 0.01], ['c.png', 0.01], ['d.png', 0.01]),
      accepted: ['b.png'],
      messages: ['c.png skipped — a message can contain up to 8 attachments'],
    },
    {
      name: 'two 13 MB images are each refused for the 10 MB limit',
      files: files(['one.png', 13], ['two.jpg', 13]),
      accepted: [],
      messages: [
        'one.png skipped — files other than PDF, DOCX or XLSX must be 10 MB or smaller',
        'two.jpg skipped — files other than PDF, DOCX or XLSX must be 10 MB or smaller',
      ],
    },
    {
      name: 'three 9 MB images: the third breaks the 24 MB inline total',
      files: files(['a.png', 9], ['b.png', 9], ['c.png', 9]),
      accepted: ['a.png', 'b.png'],
      messages: ['c.png skipped — inline attachments must total 24 MB or smaller'],
    },
    {
      name: 'a 60 MB PDF is over the default PDF limit',
      files: files(['big.pdf', 60]),
      accepted: [],
      messages: ['big.pdf skipped — 60 MB is over your 50 MB limit (Settings → Token savings)'],
    },
    { name: 'a 40 MB PDF is uploaded', files: files(['report.pdf', 40]), accepted: ['report.pdf'], messages: [] },
    {
      name: 'the PDF limit comes from the settings and is checked before the type',
      files: files(['scan.pdf', 21]),
      ctx: { pdfMaxMb: 20 },
      accepted: [],
      messages: ['scan.pdf skipped — 21 MB is over your 20 MB limit (Settings → Token savings)'],
    },
    { name: 'an unknown type is refused', files: files(['tool.exe', 1]), accepted: [], messages: ['tool.exe skipped — this file type is not supported'] },
    { name: 'an Office file over 100 MB is refused', files: files(['budget.xlsx', 101]), accepted: [], messages: ['budget.xlsx skipped — Office files must be 100 MB or smaller'] },
    {
      name: 'all attachments together stay within 100 MB',
      files: files(['a.docx', 45], ['b.pdf', 45], ['c.xlsx', 20]),
      accepted: ['a.docx', 'b.pdf'],
      messages: ['c.xlsx skipped — attachments must total 100 MB or smaller'],
    },
    {
      name: 'audio dropped into a contract workflow is refused',
      files: files(['call.m4a', 3]),
      ctx: { contractWorkflow: true },
      accepted: [],
      messages: ['Use a PDF or document for this contract workflow.'],
    },
    { name: 'a contract workflow takes a PDF', files: files(['contract.pdf', 3]), ctx: { contractWorkflow: true }, accepted: ['contract.pdf'], messages: [] },
    {
      name: 'a contract workflow takes a Word document it can upload, and refuses a legacy .doc with its own message',
      files: files(['lease.docx', 3], ['old lease.doc', 3]),
      ctx: { contractWorkflow: true },
      accepted: ['lease.docx'],
      messages: ['Use a PDF or document for this contract workflow.'],
    },
    {
      name: 'a second recording while one is pending is refused',
      files: files(['second.mp3', 3]),
      ctx: { pendingRecording: true },
      accepted: [],
      messages: ['This conversation already has a pending recording.'],
    },
    {
      name: 'two recordings at once: the second is refused',
      files: files(['a.wav', 3], ['b.ogg', 3]),
      accepted: ['a.wav'],
      messages: ['This conversation already has a pending recording.'],
    },
    { name: 'an empty recording is refused', files: [{ name: 'empty.opus', size: 0 }], accepted: [], messages: ['The recording is empty or exceeds the transcription upload limit.'] },
  ];
  it.each(cases)('$name', (c) => {
    const plan = planAttachments(c.existing ?? [], c.files, { ...ctx, ...c.ctx });
    expect(plan.accepted.map((a) => a.file.name)).toEqual(c.accepted);
    expect(plan.refusals.map(fillRefusal)).toEqual(c.messages);
  });

  it('sends PDF and Office files as uploads, the rest inline, audio as a recording', () => {
    const plan = planAttachments([], files(['a.pdf', 1], ['b.docx', 1], ['c.xlsx', 1], ['d.md', 1], ['e.webp', 1], ['f.flac', 1]), ctx);
    expect(plan.accepted.map((a) => a.transport)).toEqual(['pdf', 'office', 'office', 'inline', 'inline', 'recording']);
  });
});

describe('pageBudgetNotice', () => {
  it.each([
    { pages: 150, max: 100, text: 'report.pdf attached — 150 pages exceeds your 100-page local reading budget. Kelvanto will keep the file and process it in sections when needed.' },
    { pages: 100, max: 100, text: null },
    { pages: 150, max: 0, text: 'report.pdf attached — 150 pages exceeds your 100-page local reading budget. Kelvanto will keep the file and process it in sections when needed.' },
  ])('$pages pages against $max', ({ pages, max, text }) => {
    const notice = pageBudgetNotice('report.pdf', pages, max);
    expect(notice ? fillRefusal(notice) : null).toBe(text);
  });
});
