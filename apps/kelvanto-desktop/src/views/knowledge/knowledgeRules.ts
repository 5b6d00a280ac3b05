// The Knowledge Base's rules: why a document failed, the duplicate question's choices, which
// files may be uploaded, base names, and the texts of failed requests.
import { scrubSecrets } from '../../api/errors';

export interface FailureKind {
  kind: 'encrypted' | 'restricted' | 'limit' | 'temporary' | 'component' | 'unrecognized' | 'empty' | 'invalid' | 'content' | 'unknown';
  label: string;
  message: string;
  retry: boolean;
}

interface Row extends FailureKind {
  words: readonly string[];
}

// Tested in this order; the first row with a word in the error text wins.
const ROWS: readonly Row[] = [
  { kind: 'encrypted', words: ['password', 'encrypt', '密码', '加密'], label: 'Needs decryption', message: 'This file is encrypted. Remove password protection and upload again.', retry: false },
  { kind: 'restricted', words: ['restricted', 'active content', 'embedded attachment', '受限', '活动内容', '嵌入附件'], label: 'Restricted content', message: 'Remove restricted scripts or embedded attachments and upload a standard file.', retry: false },
  { kind: 'limit', words: ['limit', 'exceed', '限制', '超过', '超出'], label: 'Limit exceeded', message: 'The file exceeds a processing limit. PDFs support at most 200 pages. Split the file and upload again.', retry: false },
  { kind: 'temporary', words: ['timeout', 'timed out', 'network', 'fetch', 'econn', '502', '503', '504', '超时', '网络'], label: 'Processing failed', message: 'Processing is temporarily unavailable. Retry from the file details.', retry: true },
  { kind: 'component', words: ['libreoffice', 'unavailable', '不可用'], label: 'Conversion unavailable', message: 'The conversion component is unavailable. Contact your administrator or upload a modern Office file or PDF.', retry: true },
  { kind: 'unrecognized', words: ['scanned', 'ocr', '扫描'], label: 'File currently unavailable', message: 'OCR is not supported. Upload a file with extractable text.', retry: false },
  { kind: 'empty', words: ['empty', 'no extractable', '为空', '没有可提取'], label: 'No readable content', message: 'No readable content was found. Check the file and upload again.', retry: false },
  { kind: 'invalid', words: ['invalid', 'not valid', 'not a valid', 'corrupt', 'malformed', 'damaged', '无效', '损坏'], label: 'Processing failed', message: 'The file may be damaged or have an invalid format. Export it again and upload the new file.', retry: false },
  { kind: 'content', words: ['unsupported', 'not supported', '不支持'], label: 'Processing failed', message: 'The content or format is unsupported. Export a supported file and upload again.', retry: false },
];

const UNKNOWN: FailureKind = {
  kind: 'unknown',
  label: 'Processing incomplete',
  message: 'The cause could not be determined. Preview or download the original, retry from file details, or contact your administrator.',
  retry: true,
};

const CHINESE = /[\u3400-\u9fff]/;

export function classifyFailure(errorText: string): FailureKind {
  const text = errorText.toLowerCase();
  const row = ROWS.find((r) => r.words.some((word) => text.includes(word)));
  if (!row) return UNKNOWN;
  const { words: _words, ...kind } = row;
  // A limit the service explains in Chinese says more than the general sentence.
  if (kind.kind === 'limit' && CHINESE.test(errorText)) return { ...kind, message: scrubSecrets(errorText) };
  return kind;
}

export interface KnowledgeDocument {
  id: string;
  filename: string;
  version: number;
  status: string;
  error: string;
}

export function readDocument(value: unknown): KnowledgeDocument | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || v.id === '') return null;
  const error = [v.error, v.error_message, v.index_error].find((e): e is string => typeof e === 'string') ?? '';
  return {
    id: v.id,
    filename: typeof v.filename === 'string' ? v.filename : '',
    version: typeof v.version_number === 'number' ? v.version_number : 1,
    status: typeof v.index_status === 'string' ? v.index_status : '',
    error,
  };
}

export function isProcessing(doc: Pick<KnowledgeDocument, 'status'>): boolean {
  return doc.status === 'processing' || doc.status === 'pending' || doc.status === 'queued';
}

// The duplicate question: cancel and keep both are always offered; only documents that have
// finished processing may be replaced.
export function duplicateChoices(conflicts: readonly KnowledgeDocument[]): { cancel: true; keepBoth: true; replaceable: KnowledgeDocument[] } {
  return { cancel: true, keepBoth: true, replaceable: conflicts.filter((d) => !isProcessing(d)) };
}

export type DuplicateChoice = { kind: 'cancel' } | { kind: 'keep' } | { kind: 'replace'; id: string };

// The query the repeated upload carries, or null when nothing is uploaded again.
export function duplicateQuery(choice: DuplicateChoice, conflicts: readonly KnowledgeDocument[]): string | null {
  if (choice.kind === 'cancel') return null;
  if (choice.kind === 'keep') return '?duplicate=keep';
  const target = duplicateChoices(conflicts).replaceable.find((d) => d.id === choice.id);
  return target ? `?replaces=${encodeURIComponent(target.id)}` : null;
}

export const DEFAULT_MAX_BYTES = 50 * 1024 * 1024;
export const ACCEPTED_EXTENSIONS = ['.txt', '.md', '.pdf', '.doc', '.docx', '.xls', '.xlsx', '.ppt', '.pptx'] as const;

export function maxDocumentBytes(scopesAnswer: unknown): number {
  const limits = typeof scopesAnswer === 'object' && scopesAnswer !== null ? (scopesAnswer as Record<string, unknown>).upload_limits : null;
  const max = typeof limits === 'object' && limits !== null ? (limits as Record<string, unknown>).personal_document_max_bytes : null;
  return typeof max === 'number' && Number.isFinite(max) && max > 0 ? max : DEFAULT_MAX_BYTES;
}

const mib = (bytes: number) => (bytes / (1024 * 1024)).toFixed(1);

export interface TextWithVars {
  text: string;
  vars?: Record<string, string | number>;
  // A service's own text, shown by the error text rule with `text` as the view's sentence.
  service?: string;
}

export const SIZE_MESSAGE = '“{name}” is {actual} MiB, above the {max} MiB upload limit.';

// Checked before any byte is sent.
export function uploadProblem(name: string, size: number, maxBytes: number): TextWithVars | null {
  const lower = name.toLowerCase();
  if (!ACCEPTED_EXTENSIONS.some((ext) => lower.endsWith(ext))) {
    return { text: 'Upload TXT, Markdown, PDF, Word, Excel or PowerPoint files.' };
  }
  if (size > maxBytes) return { text: SIZE_MESSAGE, vars: { name, actual: mib(size), max: mib(maxBytes) } };
  return null;
}

export function renameProblem(name: string): string | null {
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return 'Names cannot contain control characters.';
  if (name.trim() === '') return 'Enter a name.';
  if ([...name.trim()].length > 100) return 'Use no more than 100 characters.';
  return null;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export interface UploadedFile {
  name: string;
  size: number;
}

const count = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null);

// An error text that says the document exceeds an upload limit of some number of MiB gives that
// limit in bytes; a limit stated only in words gives null.
export function limitFromText(text: string): number | null {
  if (!/exceed|too large|larger than|超过|超出|大于/i.test(text)) return null;
  const found = /(\d+(?:\.\d+)?)\s*MiB/i.exec(text);
  return found ? Number(found[1]) * 1024 * 1024 : null;
}

// A size refusal names the file and both sizes. The answer gives them as fields (at the top or
// inside `detail`) or the limit only in its text; what the answer leaves out comes from the file
// being uploaded. Without all three the service's own text is shown.
function sizeRefusal(record: Record<string, unknown>, detail: Record<string, unknown>, said: string, upload: UploadedFile | undefined): TextWithVars | null {
  const coded = record.code === 'KNOWLEDGE_UPLOAD_TOO_LARGE' ? record : detail.code === 'KNOWLEDGE_UPLOAD_TOO_LARGE' ? detail : null;
  if (!coded && limitFromText(said) === null) return null;
  const name = textOf(coded?.filename) || upload?.name || '';
  const actual = count(coded?.actual_bytes) ?? upload?.size ?? null;
  const max = count(coded?.max_bytes) ?? limitFromText(said);
  if (name === '' || actual === null || max === null) return null;
  return { text: SIZE_MESSAGE, vars: { name, actual: mib(actual), max: mib(max) } };
}

// A failed knowledge request's text, from its status and body; `upload` is the file an upload
// was sending.
export function knowledgeFailure(status: number, body: unknown, upload?: UploadedFile): TextWithVars {
  const record = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
  const detail = typeof record.detail === 'object' && record.detail !== null ? (record.detail as Record<string, unknown>) : {};
  const said = textOf(record.error) || textOf(record.detail) || textOf(record.message);
  const sized = sizeRefusal(record, detail, said, upload);
  if (sized) return sized;
  const own = status === 403 ? { text: '你没有访问这个知识库的权限。' }
    : status >= 500 ? { text: '知识库服务暂时不可用，请稍后重试。' }
      : { text: '知识库请求失败（{status}）', vars: { status } };
  return said === '' ? own : { ...own, service: said };
}
