// Text that came from the service (typed `ServiceText` by the parsers of answers) reaches the
// screen only through `ServiceMessage`, which scrubs and translates it. This check reads the
// page's sources with the type checker and fails on a service text put anywhere else: a JSX child
// or attribute, a template, a concatenation, a translation or `String(…)`.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..');
const ALLOWED_FILE = join(SRC, 'ui', 'ServiceText.tsx');
const BRAND = '__serviceText';
const TEXT_CALLS = new Set(['t', 'translate', 'String', 'serviceText', 'scrubServiceMessage', 'scrubSecrets']);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

export function serviceTextShownRaw(files: Record<string, string>, allowedFile: string): string[] {
  const options: ts.CompilerOptions = { noLib: true, types: [], jsx: ts.JsxEmit.Preserve, moduleResolution: ts.ModuleResolutionKind.Bundler, module: ts.ModuleKind.ESNext, strict: true };
  const host = ts.createCompilerHost(options);
  const parsed = new Map(Object.entries(files).map(([name, text]) => [name, ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS)]));
  host.getSourceFile = (name) => parsed.get(name);
  host.fileExists = (name) => parsed.has(name);
  host.readFile = (name) => files[name];
  host.directoryExists = (name) => [...parsed.keys()].some((file) => file.startsWith(`${name.replace(/\/$/, '')}/`));
  host.realpath = (name) => name;
  const program = ts.createProgram([...parsed.keys()], options, host);
  const checker = program.getTypeChecker();

  const branded = (type: ts.Type): boolean => {
    if (type.isUnion() || type.isIntersection()) return type.types.some(branded);
    return type.getProperty(BRAND) !== undefined;
  };
  const carries = (node: ts.Expression) => branded(checker.getTypeAtLocation(node));
  const offences: string[] = [];
  const report = (node: ts.Node, why: string) => {
    const file = node.getSourceFile();
    const line = file.getLineAndCharacterOfPosition(node.getStart()).line + 1;
    offences.push(`${file.fileName}:${line}: ${why}: ${node.getText().slice(0, 100)}`);
  };
  // The one place a service text may be handed to: ServiceMessage's `text`.
  const intoServiceMessage = (expression: ts.JsxExpression): boolean => {
    const attribute = expression.parent;
    if (!ts.isJsxAttribute(attribute) || attribute.name.getText() !== 'text') return false;
    const element = attribute.parent.parent;
    return (ts.isJsxSelfClosingElement(element) || ts.isJsxOpeningElement(element)) && element.tagName.getText() === 'ServiceMessage';
  };
  const visit = (node: ts.Node): void => {
    if (ts.isJsxExpression(node) && node.expression && carries(node.expression) && !intoServiceMessage(node)) {
      report(node, 'renders a service text');
    } else if (ts.isTemplateSpan(node) && carries(node.expression)) {
      report(node, 'puts a service text into a template');
    } else if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken && (carries(node.left) || carries(node.right))) {
      report(node, 'joins a service text to another');
    } else if (ts.isCallExpression(node)) {
      const callee = ts.isIdentifier(node.expression) ? node.expression.text : ts.isPropertyAccessExpression(node.expression) ? node.expression.name.text : '';
      if (TEXT_CALLS.has(callee) && node.arguments.some(carries)) report(node, 'turns a service text into text for the screen');
    }
    ts.forEachChild(node, visit);
  };
  for (const file of parsed.values()) if (file.fileName !== allowedFile) visit(file);
  return offences;
}

const FIXTURE_TYPE = `export type ServiceText = string & { readonly __serviceText: true };
export function ServiceMessage(_: { text: ServiceText | '' }) { return null; }`;

function fixture(body: string): Record<string, string> {
  return {
    '/fx/ServiceText.tsx': FIXTURE_TYPE,
    '/fx/View.tsx': `import { ServiceMessage, type ServiceText } from './ServiceText';
declare function t(text: string): string;
interface Event { tool: string; reason: ServiceText | ''; result_preview: ServiceText | '' }
export function Row({ event }: { event: Event }) {
  const said = event.reason || event.result_preview;
  ${body}
}`,
  };
}

describe('service text reaches the screen one way', () => {
  // The ways a view could show a service text past the scrubber, Activity's reason first.
  it.each([
    ['a failed call\'s reason as a child', 'return <div>{event.reason || event.result_preview}</div>;'],
    ['a kept reason as a child', 'return <div className="vrow-sub">{said}</div>;'],
    ['a reason as an attribute', 'return <div title={event.reason}>x</div>;'],
    ['a reason in a template', 'return <div>{`Failed: ${event.reason}`}</div>;'],
    ['a reason joined to a sentence', "return <div>{'Failed: ' + said}</div>;"],
    ['a reason translated', 'return <div>{t(event.reason)}</div>;'],
    ['a reason made a string', 'return <div>{String(event.result_preview)}</div>;'],
  ])('fails on %s', (_name, body) => {
    expect(serviceTextShownRaw(fixture(body), '/fx/ServiceText.tsx')).toHaveLength(1);
  });

  it.each([
    ['through ServiceMessage', 'return <div><ServiceMessage text={said} /></div>;'],
    ['a word of the page\'s own', 'return <div>{t(event.tool)}</div>;'],
    ['a test of whether there is one', "return said ? <ServiceMessage text={said} /> : <span>{t('None')}</span>;"],
  ])('lets %s pass', (_name, body) => {
    expect(serviceTextShownRaw(fixture(body), '/fx/ServiceText.tsx')).toEqual([]);
  });

  // A service text that loses its type on the way is still a service text: widened to a string,
  // trimmed, cut into lines or joined in a list, it must not reach the screen past the scrubber.
  it.each([
    ['a reason kept as a plain string', 'const plain: string = event.reason; return <div>{plain}</div>;'],
    ['a reason cast to a string', 'return <div>{event.reason as string}</div>;'],
    ['a trimmed reason', 'return <div>{event.reason.trim()}</div>;'],
    ['a reason cut into lines', "return <div>{event.reason.split('\\n').map((line) => <p key={line}>{line}</p>)}</div>;"],
    ['a reason joined in a list', "return <div>{[event.tool, event.reason].join(': ')}</div>;"],
  ])('fails on %s', (_name, body) => {
    expect(serviceTextShownRaw(fixture(body), '/fx/ServiceText.tsx').length).toBeGreaterThanOrEqual(1);
  });

  it('no source of the page shows a service text any other way', () => {
    const files = Object.fromEntries(sources(SRC).map((path) => [path, readFileSync(path, 'utf8')]));
    const offences = serviceTextShownRaw(files, ALLOWED_FILE).map((line) => relative(SRC, line));
    expect(offences).toEqual([]);
  });
});
