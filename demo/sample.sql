-- The sample shop's catalogue: 3000 products of a small French grocery,
-- generated inside the server, the same on every run but for the promotion
-- dates, which follow today. Every row shows something real catalogues hold:
-- accented names, blanks around barcodes and references, a reference column
-- without a character set, rows without a barcode, a name or a price
-- (skipped), a NULL price, stock in two depots (000002 with negative and
-- fractional quantities), promotions past, current and future.
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE barcode VARCHAR(20);
  DECLARE reference VARCHAR(20);
  DECLARE name VARCHAR(60);
  DECLARE price NUMERIC(15,3);
  DECLARE promo SMALLINT;
  DECLARE d1 DATE;
  DECLARE d2 DATE;
BEGIN
  WHILE (i < 3000) DO
  BEGIN
    barcode = '3760' || LPAD(:i, 9, '0');
    IF (MOD(:i, 13) = 4) THEN barcode = '  ' || barcode || ' ';
    IF (MOD(:i, 97) = 50) THEN barcode = NULL;
    reference = 'RÉF-' || LPAD(:i, 5, '0');
    IF (MOD(:i, 11) = 3) THEN reference = ' ' || reference || '  ';
    IF (MOD(:i, 17) = 8) THEN reference = NULL;
    name = DECODE(MOD(:i, 16),
                  0, 'Café moulu pur arabica', 1, 'Crème fraîche épaisse', 2, 'Pâté de campagne',
                  3, 'Bœuf bourguignon', 4, 'Thé vert à la menthe', 5, 'Chocolat noir 70 %',
                  6, 'Pain d''épices au miel', 7, 'Confiture d''abricots', 8, 'Huile d''olive vierge',
                  9, 'Miel de lavande', 10, 'Sel de Guérande', 11, 'Épices à couscous',
                  12, 'Moutarde à l''ancienne', 13, 'Bière blonde «Été»', 14, 'Cidre brut de Normandie',
                  'Savon de Marseille')
           || ' ' || DECODE(MOD(:i / 16, 5), 0, '125 g', 1, '250 g', 2, '500 g', 3, '1 kg', '75 cl')
           || ' n° ' || (:i / 80 + 1);
    IF (MOD(:i, 89) = 20) THEN name = '   ';
    price = 0.99 + MOD(:i * 37, 2400) / 100.0;
    IF (MOD(:i, 53) = 7) THEN price = 0;
    IF (MOD(:i, 71) = 30) THEN price = NULL;
    promo = 0;
    d1 = NULL;
    d2 = NULL;
    IF (MOD(:i, 10) = 1) THEN
    BEGIN  -- in force today
      promo = 1; d1 = CURRENT_DATE - 7; d2 = CURRENT_DATE + 7;
    END
    IF (MOD(:i, 10) = 2) THEN
    BEGIN  -- over
      promo = 1; d1 = CURRENT_DATE - 60; d2 = CURRENT_DATE - 30;
    END
    IF (MOD(:i, 10) = 3) THEN
    BEGIN  -- to come
      promo = 1; d1 = CURRENT_DATE + 30; d2 = CURRENT_DATE + 60;
    END
    INSERT INTO PRODUIT VALUES (:barcode, :reference, :name, :price, :price * 1.1, :price * 0.95,
                                :price, :price * 1.2, ROUND(:price), :promo, :d1, :d2,
                                IIF(:promo = 1, ROUND(:price * 0.8, 2), 0));
    IF (:barcode IS NOT NULL) THEN
    BEGIN
      INSERT INTO DEPOT2 VALUES (:barcode, '000001', MOD(:i * 7, 50));
      IF (MOD(:i, 3) = 0) THEN INSERT INTO DEPOT2 VALUES (:barcode, '000001', 2);
      INSERT INTO DEPOT2 VALUES (:barcode, '000002', MOD(:i, 30) - 10.5);
    END
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
