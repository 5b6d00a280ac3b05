// The automatic editor's requests and short-video runs. No studio screen shows them yet; the
// functions hold the checks their answers and the user's keywords must pass.
import { unlessRefused } from '../../api/errors';
import { productRequest } from '../../api/client';
import { invalid, list, record, str } from './validate';

export const KEYWORDS_RULE = 'Enter up to 20 distinct English keywords, separated by commas.';
const KEYWORD = /^[A-Za-z0-9 &'()-]{1,80}$/;

// Keywords typed by the user: split at "," or "，", at most 20, each 1–80 characters of Latin
// letters, digits, spaces and & ' ( ) -, distinct regardless of case.
export function parseKeywords(text: string): string[] {
  const words = text.split(/[,，]/).map((w) => w.trim()).filter((w) => w !== '');
  const seen = new Set(words.map((w) => w.toLowerCase()));
  if (words.length === 0 || words.length > 20 || seen.size !== words.length || !words.every((w) => KEYWORD.test(w))) throw new Error(KEYWORDS_RULE);
  return words;
}

export interface AutoeditVoice {
  id: string;
  name: string;
}

export async function listAutoeditVoices(): Promise<AutoeditVoice[]> {
  const body = record(await productRequest('/v1/autoedit/voices/list', { body: {} }).then(unlessRefused), 'answer');
  return list(body.voices, 'voices', 500).map((v) => {
    const r = record(v, 'voice');
    return { id: str(r.id, 'voice id', 200), name: str(r.name, 'voice name', 200) };
  });
}

export async function generateScripts(topic: string): Promise<Array<{ id: string; text: string }>> {
  const body = record(await productRequest('/v1/autoedit/scripts/generate', { body: { topic } }).then(unlessRefused), 'answer');
  return list(body.scripts, 'scripts', 50).map((x) => {
    const r = record(x, 'script');
    return { id: str(r.id, 'script id', 200), text: str(r.text, 'script text', 20_000) };
  });
}

// Generated keywords obey the same rule as typed ones.
export async function generateKeywords(topic: string): Promise<string[]> {
  const body = record(await productRequest('/v1/autoedit/keywords/generate', { body: { topic } }).then(unlessRefused), 'answer');
  const words = list(body.keywords, 'keywords', 20).map((k) => str(k, 'keyword', 80));
  try {
    return parseKeywords(words.join(','));
  } catch {
    return invalid('the generated keywords break the keyword rule');
  }
}

export interface ShortVideoRun {
  id: string;
  status: string;
  // The finished film's local-media path, saved through the service.
  final: string;
}

export async function getShortVideoRun(run: string, refresh = false): Promise<ShortVideoRun> {
  const body = record(await productRequest(`/v1/short-video/runs/${encodeURIComponent(run)}${refresh ? '?refresh=1' : ''}`).then(unlessRefused), 'answer');
  const r = record(body.run, 'run');
  if (r.id !== run) invalid('the answer is about another run');
  return { id: run, status: str(r.status, 'status', 40), final: typeof r.final === 'string' ? r.final : '' };
}
