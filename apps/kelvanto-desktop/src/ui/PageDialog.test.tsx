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

describe('dialogs asked while one is open', () => {
  it('wait their turn: the open one keeps what was typed and every caller is answered', async () => {
    show();
    let renamed: Promise<string | null> = Promise.resolve(null);
    let noticed: Promise<void> = Promise.resolve();
    act(() => {
      renamed = dialogs.prompt('Rename', 'Old');
    });
    fireEvent.change(screen.getByRole('textbox', { name: 'Rename' }), { target: { value: 'Typed name' } });
    // A failure notice arrives from an earlier action while the rename is open.
    act(() => {
      noticed = dialogs.alert('Could not archive.');
    });
    expect(screen.getByRole('textbox', { name: 'Rename' })).toHaveProperty('value', 'Typed name');
    fireEvent.submit(screen.getByRole('dialog'));
    await expect(renamed).resolves.toBe('Typed name');
    expect(screen.getByRole('alertdialog', { name: 'Could not archive.' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(noticed).resolves.toBeUndefined();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a second prompt starts from its own text, not the first one’s', async () => {
    show();
    let first: Promise<string | null> = Promise.resolve(null);
    act(() => {
      first = dialogs.prompt('Rename', 'First');
      void dialogs.prompt('Rename project', 'Second');
    });
    fireEvent.change(screen.getByRole('textbox', { name: 'Rename' }), { target: { value: 'Edited' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await expect(first).resolves.toBeNull();
    expect(screen.getByRole('textbox', { name: 'Rename project' })).toHaveProperty('value', 'Second');
  });

  it('a view that goes away answers its open questions as cancelled', async () => {
    show();
    let asked: Promise<boolean> = Promise.resolve(true);
    act(() => {
      asked = dialogs.confirm('Delete “Standup”?');
    });
    cleanup();
    await expect(asked).resolves.toBe(false);
  });

  it('gives focus back to what had it', async () => {
    show();
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    act(() => void dialogs.confirm('Delete “Standup”?'));
    expect(document.activeElement?.textContent).toBe('OK');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
