// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleContext';
import { usePageDialogs, type PageDialogs } from './PageDialog';

let dialogs: PageDialogs;
function Host() {
  dialogs = usePageDialogs();
  return <>{dialogs.element}</>;
}

function show(locale: 'en-US' | 'zh-CN' = 'en-US') {
  localStorage.setItem('kelvanto:locale:v1', locale);
  render(<LocaleProvider><Host /></LocaleProvider>);
}

afterEach(cleanup);

describe("the page's own dialogs", () => {
  it.each<[string, (d: PageDialogs) => Promise<unknown>, () => void, unknown]>([
    ['a confirmation accepted', (d) => d.confirm('Delete “Standup”?', 'Delete'), () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })), true],
    ['a confirmation cancelled', (d) => d.confirm('Delete “Standup”?'), () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })), false],
    ['a confirmation left with Escape', (d) => d.confirm('Delete “Standup”?'), () => fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' }), false],
    ['a new name entered', (d) => d.prompt('Rename', 'Old'), () => {
      fireEvent.change(screen.getByRole('textbox', { name: 'Rename' }), { target: { value: 'New name' } });
      fireEvent.submit(screen.getByRole('dialog'));
    }, 'New name'],
    ['a rename cancelled', (d) => d.prompt('Rename', 'Old'), () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })), null],
    ['a notice read', (d) => d.alert('Could not archive.'), () => fireEvent.click(screen.getByRole('button', { name: 'OK' })), undefined],
  ])('%s', async (_name, ask, answer, want) => {
    show();
    let answered: Promise<unknown> = Promise.resolve();
    act(() => {
      answered = ask(dialogs);
    });
    answer();
    await expect(answered).resolves.toBe(want);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('speaks the page language', () => {
    show('zh-CN');
    act(() => void dialogs.confirm('删除？'));
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['取消', '确定']);
  });
});
