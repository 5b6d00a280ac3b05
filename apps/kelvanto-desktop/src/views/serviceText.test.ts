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

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

export function serviceTextShownRaw(files: Record<string, string>, allowedFile: string): string[] {
  // The page's own compiler settings with the real libraries and React's types, so a service text
  // keeps its type through `map`, `filter` and hooks; the sources are handed over from memory.
  const options: ts.CompilerOptions = { lib: ['lib.es2022.d.ts', 'lib.dom.d.ts', 'lib.dom.iterable.d.ts'], types: [], jsx: ts.JsxEmit.ReactJSX, moduleResolution: ts.ModuleResolutionKind.Bundler, module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, strict: true, noEmit: true, skipLibCheck: true };
  const host = ts.createCompilerHost(options);
  const parsed = new Map(Object.entries(files).map(([name, text]) => [name, ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, name.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS)]));
  const readSource = host.getSourceFile.bind(host);
  const exists = host.fileExists.bind(host);
  const read = host.readFile.bind(host);
  host.getSourceFile = (name, ...rest) => parsed.get(name) ?? readSource(name, ...rest);
  host.fileExists = (name) => parsed.has(name) || exists(name);
  host.readFile = (name) => files[name] ?? read(name);
  const isDirectory = host.directoryExists?.bind(host);
  host.directoryExists = (name) => [...parsed.keys()].some((file) => file.startsWith(`${name.replace(/\/$/, '')}/`)) || (isDirectory?.(name) ?? false);
  const program = ts.createProgram([...parsed.keys()], options, host);
  const checker = program.getTypeChecker();

  const branded = (type: ts.Type): boolean => {
    if (type.isUnion() || type.isIntersection()) return type.types.some(branded);
    return type.getProperty(BRAND) !== undefined;
  };
  // A list of service texts carries them too: joined, it is one text past the component.
  const carrier = (type: ts.Type): boolean => {
    if (type.isUnion()) return type.types.some(carrier);
    if (branded(type)) return true;
    return checker.isArrayType(type) || checker.isTupleType(type) ? checker.getTypeArguments(type as ts.TypeReference).some(carrier) : false;
  };
  const carries = (node: ts.Node) => carrier(checker.getTypeAtLocation(node));
  // Where a text is handed on, the receiving side must keep its type: a parameter, field, variable
  // or return typed plain `string` (or `any`) would let it out unscrubbed.
  const keptAs = (node: ts.Expression): boolean => {
    const target = checker.getContextualType(node);
    if (!target) return true;
    const generic = (type: ts.Type): boolean => (type.flags & ts.TypeFlags.TypeParameter) !== 0 || (type.isUnion() && type.types.some(generic));
    return generic(target) || carrier(target);
  };
  const offences: string[] = [];
  const report = (node: ts.Node, why: string) => {
    const file = node.getSourceFile();
    const line = file.getLineAndCharacterOfPosition(node.getStart()).line + 1;
    offences.push(`${file.fileName}:${line}: ${why}: ${node.getText().slice(0, 100)}`);
  };
  // The one place a service text may be shown: ServiceMessage's `text`.
  const intoServiceMessage = (expression: ts.JsxExpression): boolean => {
    const attribute = expression.parent;
    if (!ts.isJsxAttribute(attribute) || attribute.name.getText() !== 'text') return false;
    const element = attribute.parent.parent;
    return (ts.isJsxSelfClosingElement(element) || ts.isJsxOpeningElement(element)) && element.tagName.getText() === 'ServiceMessage';
  };
  const COMPARE = new Set([ts.SyntaxKind.EqualsEqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsEqualsToken, ts.SyntaxKind.EqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsToken]);
  const TESTS = new Set([ts.SyntaxKind.AmpersandAmpersandToken, ts.SyntaxKind.BarBarToken, ts.SyntaxKind.QuestionQuestionToken]);
  // Reading these of a list keeps its items as they are; anything else of a text (`trim`,
  // `slice`, `replace`, `join`…) makes plain text of it.
  const KEEPING = new Set(['length', 'map', 'filter', 'find', 'some', 'every', 'forEach', 'slice', 'at', 'includes', 'indexOf', 'flatMap', 'concat', 'entries', 'values', 'keys', 'reduce']);
  // Why a service text in this place escapes the component, or null where it stays typed.
  const escape = (node: ts.Expression): string | null => {
    const parent = node.parent;
    if (ts.isParenthesizedExpression(parent) || ts.isNonNullExpression(parent) || ts.isAsExpression(parent) || ts.isSatisfiesExpression(parent) || ts.isTypeAssertionExpression(parent)) {
      return carries(parent) ? null : 'casts a service text to plain text';
    }
    if (ts.isConditionalExpression(parent)) return parent.condition === node || carries(parent) ? null : 'hands a service text on as plain text';
    if (ts.isBinaryExpression(parent)) {
      if (COMPARE.has(parent.operatorToken.kind)) return null;
      if (TESTS.has(parent.operatorToken.kind)) return parent.left === node || carries(parent) ? null : 'hands a service text on as plain text';
      if (parent.operatorToken.kind === ts.SyntaxKind.PlusToken || parent.operatorToken.kind === ts.SyntaxKind.PlusEqualsToken) return 'joins a service text to another';
      if (parent.operatorToken.kind === ts.SyntaxKind.EqualsToken) return parent.right !== node || carries(parent.left) ? null : 'stores a service text as plain text';
      return null;
    }
    if (ts.isPrefixUnaryExpression(parent) || ts.isTypeOfExpression(parent) || ts.isExpressionStatement(parent)) return null;
    if ((ts.isIfStatement(parent) || ts.isWhileStatement(parent) || ts.isDoStatement(parent)) && parent.expression === node) return null;
    if (ts.isPropertyAccessExpression(parent) && parent.expression === node) {
      const list = !branded(checker.getTypeAtLocation(node));
      return list && KEEPING.has(parent.name.text) ? null : parent.name.text === 'length' ? null : 'makes plain text of a service text';
    }
    if (ts.isElementAccessExpression(parent)) return parent.argumentExpression === node ? null : branded(checker.getTypeAtLocation(node)) ? 'makes plain text of a service text' : null;
    if (ts.isTemplateSpan(parent)) return 'puts a service text into a template';
    if (ts.isJsxExpression(parent)) {
      if (intoServiceMessage(parent)) return null;
      if (ts.isJsxAttribute(parent.parent) && !/^[a-z]/.test(parent.parent.parent.parent.tagName.getText()) && keptAs(node) && checker.getContextualType(node)) return null;
      return 'renders a service text';
    }
    if (ts.isSpreadElement(parent) || ts.isSpreadAssignment(parent)) return null;
    if (ts.isVariableDeclaration(parent)) return !parent.type || keptAs(node) ? null : 'stores a service text as plain text';
    if (ts.isCallExpression(parent) || ts.isNewExpression(parent)) {
      if (parent.expression === node) return null;
      const target = checker.getContextualType(node);
      return target && !(target.flags & ts.TypeFlags.Any) && keptAs(node) ? null : 'hands a service text to a function that takes plain text';
    }
    if (ts.isReturnStatement(parent) || ts.isArrowFunction(parent)) return keptAs(node) ? null : 'returns a service text as plain text';
    // A list written beside plain text is a list of plain text (`[tool, reason].join(…)`), unless
    // where it goes keeps its items typed.
    if (ts.isArrayLiteralExpression(parent)) return (checker.getContextualType(node) ? keptAs(node) : carries(parent)) ? null : 'puts a service text into a list of plain text';
    if (ts.isPropertyAssignment(parent) || ts.isShorthandPropertyAssignment(parent)) return keptAs(node) ? null : 'stores a service text as plain text';
    return keptAs(node) ? null : 'hands a service text on as plain text';
  };
  // Only these can be a service text; literals, elements and functions never are.
  const MAY_CARRY = (node: ts.Node): node is ts.Expression =>
    (ts.isIdentifier(node) && ts.isExpression(node) && !ts.isTypeNode(node.parent) && !ts.isJsxAttribute(node.parent) && !ts.isPropertyAccessExpression(node.parent)) || ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node) || ts.isCallExpression(node) || ts.isParenthesizedExpression(node) || ts.isConditionalExpression(node) || ts.isBinaryExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node);
  const visit = (node: ts.Node): void => {
    if (MAY_CARRY(node) && carries(node)) {
      const why = escape(node);
      if (why) report(node, why);
    }
    ts.forEachChild(node, visit);
  };
  for (const file of parsed.values()) if (file.fileName !== allowedFile) visit(file);
  return offences;
}

// Fixtures sit beside the sources so that React's types resolve as they do for a view.
const FX = join(SRC, 'views', '__service_text_fixture__');
const FIXTURE_TYPE = `export type ServiceText = string & { readonly __serviceText: true };
export function ServiceMessage(_: { text: ServiceText | '' }) { return null; }`;

// Each case is a view of its own; one program reads them all.
function fixtures(bodies: readonly string[]): Record<string, string> {
  const files: Record<string, string> = { [join(FX, 'ServiceText.tsx')]: FIXTURE_TYPE };
  bodies.forEach((body, i) => {
    files[join(FX, `View${i}.tsx`)] = `import { ServiceMessage, type ServiceText } from './ServiceText';
import { useState } from 'react';
declare function t(text: string): string;
interface Event { tool: string; reason: ServiceText | ''; result_preview: ServiceText | ''; hints: ServiceText[] }
export function Row({ event, events }: { event: Event; events: Event[] }) {
  const said = event.reason || event.result_preview;
  void said; void events; void useState;
  ${body}
}`;
  });
  return files;
}

// The ways a view could show a service text past the scrubber, Activity's reason first.
const ESCAPES: Array<[string, string]> = [
  ["a failed call's reason as a child", 'return <div>{event.reason || event.result_preview}</div>;'],
  ['a kept reason as a child', 'return <div className="vrow-sub">{said}</div>;'],
  ['a reason as an attribute', 'return <div title={event.reason}>x</div>;'],
  ['a reason in a template', 'return <div>{`Failed: ${event.reason}`}</div>;'],
  ['a reason joined to a sentence', "return <div>{'Failed: ' + said}</div>;"],
  ['a reason translated', 'return <div>{t(event.reason)}</div>;'],
  ['a reason made a string', 'return <div>{String(event.result_preview)}</div>;'],
  ['a reason of a listed item', 'return <ul>{events.map((e) => <li key={e.tool}>{e.reason}</li>)}</ul>;'],
  ['a destructured reason', 'const { reason } = event; return <div>{reason}</div>;'],
  ['a reason destructured in a callback', 'return <ul>{events.map(({ tool, reason }) => <li key={tool}>{reason}</li>)}</ul>;'],
  ['a reason kept in state', 'const [shown] = useState(event.reason); return <div>{shown}</div>;'],
  ['a helper that takes plain text', 'const line = (s: string) => <i>{s}</i>; return line(event.reason);'],
  ['a helper that returns plain text', 'function why(e: Event): string { return e.reason; } return <div>{why(event)}</div>;'],
  ['a variable typed plain text', 'const plain: string = event.reason; return <div>{plain}</div>;'],
  ['a cast to plain text', 'return <div>{event.reason as string}</div>;'],
  ['a trimmed reason', 'return <div>{event.reason.trim()}</div>;'],
  ['a joined list of hints', "return <div>{event.hints.join(', ')}</div>;"],
  ['a reason into a field of plain text', 'const row: { title: string } = { title: event.reason }; return <div>{row.title}</div>;'],
  ['a reason into a component that takes plain text', 'const Line = ({ s }: { s: string }) => <i>{s}</i>; return <Line s={event.reason} />;'],
];

const KEPT: Array<[string, string]> = [
  ['through ServiceMessage', 'return <div><ServiceMessage text={said} /></div>;'],
  ["a word of the page's own", 'return <div>{t(event.tool)}</div>;'],
  ['a test of whether there is one', "return said ? <ServiceMessage text={said} /> : <span>{t('None')}</span>;"],
  ['a listed item through ServiceMessage', 'return <ul>{events.filter((e) => e.reason !== "").map(({ tool, reason }) => <li key={tool}><ServiceMessage text={reason} /></li>)}</ul>;'],
  ['a helper that keeps the type', 'const why = (e: Event) => e.reason; return <ServiceMessage text={why(event)} />;'],
  ['a component that takes a service text', "const Line = ({ s }: { s: ServiceText | '' }) => <i><ServiceMessage text={s} /></i>; return <Line s={event.reason} />;"],
  ['a list of service texts only', 'return <ul>{[event.reason, event.result_preview].map((r, i) => <li key={i}><ServiceMessage text={r} /></li>)}</ul>;'],
  ['state that keeps the type', 'const [shown] = useState(event.reason); return shown.length > 0 ? <ServiceMessage text={shown} /> : null;'],
];

describe('service text reaches the screen one way', () => {
  const found = serviceTextShownRaw(fixtures([...ESCAPES, ...KEPT].map(([, body]) => body)), join(FX, 'ServiceText.tsx'));
  const at = (i: number) => found.filter((line) => line.startsWith(`${join(FX, `View${i}.tsx`)}:`));

  it.each(ESCAPES.map(([name], i) => [name, i] as const))('fails on %s', (_name, i) => {
    expect(at(i).length).toBeGreaterThan(0);
  });

  it.each(KEPT.map(([name], i) => [name, ESCAPES.length + i] as const))('lets %s pass', (_name, i) => {
    expect(at(i)).toEqual([]);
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
    const offences = serviceTextShownRaw(fixtures([body]), join(FX, 'ServiceText.tsx'));
    expect(offences.filter((line) => line.startsWith(`${join(FX, 'View0.tsx')}:`)).length).toBeGreaterThanOrEqual(1);
  });

  it('no source of the page shows a service text any other way', () => {
    const files = Object.fromEntries(sources(SRC).map((path) => [path, readFileSync(path, 'utf8')]));
    const offences = serviceTextShownRaw(files, ALLOWED_FILE).map((line) => relative(SRC, line));
    expect(offences).toEqual([]);
  });
});
