-- Signing-key class of each system application for images before Android 4.3.
CREATE TABLE keymap (apk_name TEXT NOT NULL, key_type TEXT NOT NULL);
INSERT INTO keymap (apk_name, key_type) VALUES
    ('framework-res', 'platform'),
    ('SettingsProvider', 'platform'),
    ('Browser', 'testkey'),
    ('Launcher2', 'shared'),
    ('Launcher3', 'shared'),
    ('Gallery2', 'media'),
    ('MediaProvider', 'media'),
    ('Contacts', 'shared'),
    ('ContactsProvider', 'shared');
