// Views show a failure only through the page's one error path (`presentFailure` and its friends
// in api/errors.ts and i18n/errorText.ts): scrubbed, translated, under the error text rule and
// with the view's own sentence. This check reads the views' sources and fails on any other way
// of turning a failure into text.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const ROOT = join(__dirname);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'viewTestKit.tsx' ? [path] : [];
  });
}

// The names a failure goes by in a file: catch parameters, the parameter of a `.catch(…)`
// handler or of the rejection handler of `.then(ok, …)`, and a parameter typed `unknown` that is
// named as failures are (parsers stringify unknown values of answers, and may).
function failureNames(source: string): Set<string> {
  const names = new Set<string>();
  const patterns = [
    /\bcatch\s*\(\s*(\w+)/g,
    /\.catch\(\s*(?:async\s*)?\(?\s*(\w+)/g,
    /\.then\(\s*[^,()]*(?:\([^()]*\)[^,()]*)?,\s*(?:async\s*)?\(?\s*(\w+)\s*(?::\s*\w+)?\s*\)?\s*=>/g,
    /[(,]\s*(e|err|error|reason|cause|failure|ex|exception|rejection|problem)\s*:\s*unknown\b/g,
  ];
  for (const pattern of patterns) for (const m of source.matchAll(pattern)) names.add(m[1]!);
  return names;
}

export function rawFailureTexts(source: string): string[] {
  const found: string[] = [];
  const lines = source.split('\n');
  const names = [...failureNames(source)].map((n) => n.replace(/\$/g, '\\$'));
  const forms: RegExp[] = [/instanceof\s+Error\s*(?:&&[^?]*)?\?\s*[\w.]+\.message\b/];
  if (names.length > 0) {
    const name = `(?:${names.join('|')})`;
    forms.push(
      new RegExp(`(?<![\\w.])${name}\\s*(?:\\?|!)?\\.\\s*message\\b`),
      new RegExp(`\\bString\\(\\s*${name}\\s*\\)`),
      new RegExp(`\\$\\{\\s*${name}\\s*\\}`),
      new RegExp(`\\(\\s*${name}\\s+as\\s+[^)]*\\)\\s*\\.\\s*message\\b`),
    );
  }
  lines.forEach((line, index) => {
    if (/^\s*(\/\/|\*)/.test(line)) return;
    if (forms.some((form) => form.test(line))) found.push(`${index + 1}: ${line.trim()}`);
  });
  return found;
}

describe('the one error path', () => {
  it('no view turns a failure into text other than through presentFailure and its friends', () => {
    const offences = sources(ROOT).flatMap((path) =>
      rawFailureTexts(readFileSync(path, 'utf8')).map((line) => `${relative(ROOT, path)}:${line}`),
    );
    expect(offences).toEqual([]);
  });

  // The check itself catches each way the raw text has reached the screen before.
  it.each([
    'setError(e instanceof Error ? e.message : String(e));',
    '.catch((reason: unknown) => setMessage(t(reason.message)))',
    'try { await save(); } catch (failure) { notify(`${failure}`); }',
    'function message(error: unknown, fallback: string) { return error instanceof Error && error.message ? error.message : fallback; }',
    'work().then(load, (x) => setError(String(x)));',
    '} catch (err) { setError((err as Error).message); }',
  ])('catches %s', (source) => {
    expect(rawFailureTexts(source)).not.toEqual([]);
  });

  it.each([
    '.catch((e: unknown) => setError(presentFailure(SENTENCE, e, t)));',
    '} catch (error) { if (failedWith(error, OWN)) return; }',
    'const said = answer.message;',
  ])('lets through %s', (source) => {
    expect(rawFailureTexts(source)).toEqual([]);
  });
});
